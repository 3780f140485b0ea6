import { workerCalls } from '../controls/worker_calls';
import { joinLongStrings, type CutValue } from './long_strings';

const parse = workerCalls<string, unknown>(
  () => new Worker(new URL('./json_parse_worker.ts', import.meta.url), { type: 'module' }),
  (text) => JSON.parse(text) as unknown,
  queueMicrotask,
  {
    failure: (message) => new SyntaxError(message),
    join: (result, parts) => joinLongStrings({ ...(result as Omit<CutValue, 'strings'>), strings: parts as string[] }),
  },
);

/**
 * Parses a JSON text off the page's thread, in a worker, and resolves with its value (or
 * rejects with the parser's own error). Without a worker the page parses it itself, a
 * moment later.
 */
export function parseAside(text: string): Promise<unknown> {
  return parse(text);
}
