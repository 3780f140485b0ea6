import type { ParseReply } from './json_parse_worker';

type Waiting = { text: string; resolve: (value: unknown) => void; reject: (error: Error) => void };

let worker: Worker | null | undefined;
const waiting = new Map<number, Waiting>();
let lastId = 0;

function parseHere({ text, resolve, reject }: Waiting): void {
  try {
    resolve(JSON.parse(text) as unknown);
  } catch (error) {
    reject(error instanceof Error ? error : new Error(String(error)));
  }
}

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  let started: Worker;
  try {
    started = new Worker(new URL('./json_parse_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  started.addEventListener('message', (event: MessageEvent<ParseReply>) => {
    const reply = event.data;
    const entry = waiting.get(reply.id);
    if (entry === undefined) return;
    waiting.delete(reply.id);
    if ('error' in reply) entry.reject(new SyntaxError(reply.error));
    else entry.resolve(reply.value);
  });
  // A worker that cannot be had (its file is gone after an update of the server, say)
  // leaves the parsing to the page, as slow as that is, rather than losing the texts.
  started.addEventListener('error', () => {
    started.terminate();
    worker = null;
    const left = [...waiting.values()];
    waiting.clear();
    for (const entry of left) parseHere(entry);
  });
  return started;
}

/**
 * Parses a JSON text off the page's thread, in a worker, and resolves with its value (or
 * rejects with the parser's own error). Without a worker the page parses it itself, a
 * moment later.
 */
export function parseAside(text: string): Promise<unknown> {
  worker ??= startWorker();
  const running = worker;
  return new Promise((resolve, reject) => {
    const entry = { text, resolve, reject };
    if (running === null) {
      queueMicrotask(() => parseHere(entry));
      return;
    }
    lastId += 1;
    waiting.set(lastId, entry);
    running.postMessage({ id: lastId, text });
  });
}
