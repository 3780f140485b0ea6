/**
 * A worker's answer to one call: its result, or the message of what it threw. A result may
 * come in parts, each in a message of its own before the one that ends the answer.
 */
export type WorkerReply = { id: number; result: unknown } | { id: number; error: string } | { id: number; part: unknown };

/** A result cut for the trip to the page: what the answer carries, and the parts sent before it. */
export type SplitResult = { result: unknown; parts: unknown[] };

/**
 * The worker's side: answers every call posted to it with `work`'s result, by the call's id,
 * cut by `split` into parts that go one message each: the page copies each message it is
 * sent in one task, and a large result in one message would hold it for as long.
 */
export function answerCalls<Q>(work: (request: Q) => unknown, split: (result: unknown) => SplitResult = (result) => ({ result, parts: [] })): void {
  self.addEventListener('message', (event: MessageEvent<{ id: number; request: Q }>) => {
    const { id, request } = event.data;
    let reply: WorkerReply;
    try {
      const { result, parts } = split(work(request));
      for (const part of parts) self.postMessage({ id, part } satisfies WorkerReply);
      reply = { id, result };
    } catch (error) {
      reply = { id, error: error instanceof Error ? error.message : String(error) };
    }
    self.postMessage(reply);
  });
}

type Waiting<Q> = { request: Q; parts: unknown[]; resolve: (result: never) => void; reject: (error: Error) => void };

/**
 * The page's side: calls into a worker that `start` makes at the first call, each resolving
 * with the worker's result (a failure with `failure` of its message). Without a worker (none
 * in this browser, or one that cannot be had: its file gone after an update of the server,
 * say) the page does the work itself, `here`, when `later` runs it, rather than losing it.
 * A result the worker sent in parts is put together by `join`.
 */
export function workerCalls<Q, R>(
  start: () => Worker,
  here: (request: Q) => R,
  later: (run: () => void) => void,
  failure: (message: string) => Error = (message) => new Error(message),
  join: (result: unknown, parts: unknown[]) => R = (result) => result as R,
): (request: Q) => Promise<R> {
  let worker: Worker | null | undefined;
  const waiting = new Map<number, Waiting<Q>>();
  let lastId = 0;
  const doHere = ({ request, resolve, reject }: Waiting<Q>) => {
    try {
      resolve(here(request) as never);
    } catch (error) {
      reject(error instanceof Error ? error : new Error(String(error)));
    }
  };
  const startWorker = (): Worker | null => {
    if (typeof Worker === 'undefined') return null;
    let started: Worker;
    try {
      started = start();
    } catch {
      return null;
    }
    started.addEventListener('message', (event: MessageEvent<WorkerReply>) => {
      const reply = event.data;
      const entry = waiting.get(reply.id);
      if (entry === undefined) return;
      if ('part' in reply) {
        entry.parts.push(reply.part);
        return;
      }
      waiting.delete(reply.id);
      if ('error' in reply) entry.reject(failure(reply.error));
      else entry.resolve(join(reply.result, entry.parts) as never);
    });
    started.addEventListener('error', () => {
      started.terminate();
      worker = null;
      const left = [...waiting.values()];
      waiting.clear();
      for (const entry of left) later(() => doHere(entry));
    });
    return started;
  };
  return (request) => {
    worker ??= startWorker();
    const running = worker;
    return new Promise<R>((resolve, reject) => {
      const entry: Waiting<Q> = { request, parts: [], resolve: resolve as (result: never) => void, reject };
      if (running === null) {
        later(() => doHere(entry));
        return;
      }
      lastId += 1;
      waiting.set(lastId, entry);
      running.postMessage({ id: lastId, request });
    });
  };
}
