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

/** How a failure is made of a worker's message, how a result sent in parts is put together, and how long a call may take. */
export type WorkerCallOptions<Q, R> = {
  failure?: (message: string) => Error;
  join?: (result: unknown, parts: unknown[]) => R;
  /**
   * Milliseconds the worker may take over a request, counted from when it starts on it (it
   * answers its calls in order). Without it a call waits as long as the worker lives.
   */
  allowance?: (request: Q) => number;
};

/**
 * The page's side: calls into a worker that `start` makes at the first call, each resolving
 * with the worker's result (a failure with `failure` of its message). Without a worker (none
 * in this browser, or one that cannot be had: its file gone after an update of the server,
 * say) the page does the work itself, `here`, when `later` runs it, rather than losing it.
 * A result the worker sent in parts is put together by `join`. A worker that takes longer
 * than its `allowance` over a call (stuck on it, or gone without a word: a worker that ends
 * sends nothing) is ended: that call fails, and a new worker takes the calls waiting behind it.
 */
export function workerCalls<Q, R>(
  start: () => Worker,
  here: (request: Q) => R,
  later: (run: () => void) => void,
  { failure = (message) => new Error(message), join = (result) => result as R, allowance }: WorkerCallOptions<Q, R> = {},
): (request: Q) => Promise<R> {
  let worker: Worker | null | undefined;
  // The calls sent to the worker and not answered yet, in the order sent.
  const waiting = new Map<number, Waiting<Q>>();
  let lastId = 0;
  // The call the worker is timed on, and the timer that gives it up.
  let timed: { id: number; timer: ReturnType<typeof setTimeout> } | undefined;
  const doHere = ({ request, resolve, reject }: Waiting<Q>) => {
    try {
      resolve(here(request) as never);
    } catch (error) {
      reject(error instanceof Error ? error : new Error(String(error)));
    }
  };
  const stopTiming = () => {
    if (timed !== undefined) clearTimeout(timed.timer);
    timed = undefined;
  };
  // The worker is timed on the first call waiting, the one it works on.
  const timeFirst = () => {
    if (allowance === undefined) return;
    const first = waiting.entries().next();
    if (first.done === true) {
      stopTiming();
      return;
    }
    const [id, entry] = first.value;
    if (timed?.id === id) return;
    stopTiming();
    timed = { id, timer: setTimeout(() => giveUp(id), allowance(entry.request)) };
  };
  const send = (entry: Waiting<Q>) => {
    worker ??= startWorker();
    if (worker === null) {
      later(() => doHere(entry));
      return;
    }
    lastId += 1;
    waiting.set(lastId, entry);
    worker.postMessage({ id: lastId, request: entry.request });
    timeFirst();
  };
  // Ends the worker, whose calls are taken back: `failed` fails, the others go to `then`.
  const endWorker = (then: (entry: Waiting<Q>) => void, failed?: number) => {
    stopTiming();
    worker?.terminate();
    worker = null;
    const left = [...waiting];
    waiting.clear();
    for (const [id, entry] of left) {
      if (id === failed) entry.reject(failure(`The worker took longer than ${Math.round(allowance!(entry.request))} ms over it.`));
      else then(entry);
    }
  };
  const giveUp = (id: number) => endWorker(send, id);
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
      timeFirst();
      if ('error' in reply) entry.reject(failure(reply.error));
      else entry.resolve(join(reply.result, entry.parts) as never);
    });
    started.addEventListener('error', () => {
      if (worker === started) endWorker((entry) => later(() => doHere(entry)));
    });
    return started;
  };
  return (request) =>
    new Promise<R>((resolve, reject) => {
      send({ request, parts: [], resolve: resolve as (result: never) => void, reject });
    });
}
