import { workerCalls } from '../controls/worker_calls';
import { doMarkdownWork, type MarkdownWork, type MarkdownWorkResult } from './markdown_work';

const call = workerCalls<MarkdownWork, unknown>(
  () => new Worker(new URL('./markdown_worker.ts', import.meta.url), { type: 'module' }),
  doMarkdownWork,
  (run) => setTimeout(run, 0),
);

/**
 * Does Markdown work (markdown_work.ts) in a worker, off the page's thread, and resolves
 * with its result. Without a worker the page does it itself, in a task of its own.
 */
export function markdownAside<W extends MarkdownWork>(work: W): Promise<MarkdownWorkResult<W>> {
  return call(work) as Promise<MarkdownWorkResult<W>>;
}
