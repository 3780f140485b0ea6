import { doMarkdownWork, type MarkdownWork, type MarkdownWorkResult } from './markdown_work';
import type { WorkReply } from './markdown_worker';

type Waiting = { work: MarkdownWork; resolve: (result: never) => void; reject: (error: Error) => void };

let worker: Worker | null | undefined;
const waiting = new Map<number, Waiting>();
let lastId = 0;

function doHere({ work, resolve, reject }: Waiting): void {
  try {
    resolve(doMarkdownWork(work) as never);
  } catch (error) {
    reject(error instanceof Error ? error : new Error(String(error)));
  }
}

function startWorker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  let started: Worker;
  try {
    started = new Worker(new URL('./markdown_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  started.addEventListener('message', (event: MessageEvent<WorkReply>) => {
    const reply = event.data;
    const entry = waiting.get(reply.id);
    if (entry === undefined) return;
    waiting.delete(reply.id);
    if ('error' in reply) entry.reject(new Error(reply.error));
    else entry.resolve(reply.result as never);
  });
  // A worker that cannot be had (its file gone after an update of the server, say) leaves
  // the work to the page, in tasks of its own, rather than leaving blocks undrawn.
  started.addEventListener('error', () => {
    started.terminate();
    worker = null;
    const left = [...waiting.values()];
    waiting.clear();
    for (const entry of left) setTimeout(() => doHere(entry), 0);
  });
  return started;
}

/**
 * Does Markdown work (markdown_work.ts) in a worker, off the page's thread, and resolves
 * with its result. Without a worker the page does it itself, in a task of its own.
 */
export function markdownAside<W extends MarkdownWork>(work: W): Promise<MarkdownWorkResult<W>> {
  worker ??= startWorker();
  const running = worker;
  return new Promise((resolve, reject) => {
    const entry: Waiting = { work, resolve: resolve as (result: never) => void, reject };
    if (running === null) {
      setTimeout(() => doHere(entry), 0);
      return;
    }
    lastId += 1;
    waiting.set(lastId, entry);
    running.postMessage({ id: lastId, work });
  });
}
