import { MARKDOWN_LONGEST, MARKDOWN_WORK_MS } from '../controls/drawing_limits';
import { workerCalls } from '../controls/worker_calls';
import { doMarkdownWork, type MarkdownWork, type MarkdownWorkResult } from './markdown_work';

// The time the worker may take over a piece of work, by the text it parses: a scan is sent
// the rest of the text from its block on, but parses at most twice the longest block.
const allowance = ({ text }: MarkdownWork) =>
  MARKDOWN_WORK_MS.base + (MARKDOWN_WORK_MS.perMebibyte * Math.min(text.length, 2 * MARKDOWN_LONGEST)) / 1_048_576;

const call = workerCalls<MarkdownWork, unknown>(
  () => new Worker(new URL('./markdown_worker.ts', import.meta.url), { type: 'module' }),
  doMarkdownWork,
  (run) => setTimeout(run, 0),
  { allowance },
);

/**
 * Does Markdown work (markdown_work.ts) in a worker, off the page's thread, and resolves
 * with its result. Without a worker the page does it itself, in a task of its own. Work
 * that the worker takes too long over (`MARKDOWN_WORK_MS`) fails, and a new worker takes
 * the work after it.
 */
export function markdownAside<W extends MarkdownWork>(work: W): Promise<MarkdownWorkResult<W>> {
  return call(work) as Promise<MarkdownWorkResult<W>>;
}
