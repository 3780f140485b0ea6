// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { workerCalls, type WorkerReply } from '../../src/controls/worker_calls';

// A worker that answers only when a test says so, as a worker that is busy, stuck or gone does not.
class FakeWorker {
  static made: FakeWorker[] = [];
  readonly posted: Array<{ id: number; request: string }> = [];
  terminated = false;
  private readonly listeners = new Map<string, Array<(event: unknown) => void>>();

  constructor() {
    FakeWorker.made.push(this);
  }

  addEventListener(type: string, listener: (event: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  postMessage(message: { id: number; request: string }) {
    if (!this.terminated) this.posted.push(message);
  }

  terminate() {
    this.terminated = true;
  }

  /** Answers the first call not answered yet, as the worker answers them: in order. */
  answer(result: (request: string) => string = (request) => `done ${request}`) {
    const call = this.posted.shift()!;
    this.emit('message', { data: { id: call.id, result: result(call.request) } satisfies WorkerReply });
  }

  emit(type: string, event: unknown) {
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }
}

const ALLOWANCE = 1_000;

function calls() {
  const here = vi.fn((request: string) => `here ${request}`);
  const call = workerCalls<string, string>(() => new FakeWorker() as unknown as Worker, here, (run) => run(), { allowance: () => ALLOWANCE });
  return { call, here };
}

// What each call came to, once settled.
function settled(promise: Promise<string>) {
  const outcome: { value?: string; error?: string } = {};
  promise.then(
    (value) => (outcome.value = value),
    (error: Error) => (outcome.error = error.message),
  );
  return outcome;
}

beforeEach(() => {
  FakeWorker.made = [];
  vi.useFakeTimers();
  vi.stubGlobal('Worker', FakeWorker);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('calls into a worker', () => {
  it('ends a worker that answers nothing within the allowance: the call it works on fails, and a new worker takes those behind it', async () => {
    const { call, here } = calls();
    const first = settled(call('a'));
    const second = settled(call('b'));
    const third = settled(call('c'));
    const [gone] = FakeWorker.made;
    await vi.advanceTimersByTimeAsync(ALLOWANCE - 1);
    expect(first).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    expect(first.error).toMatch(/took longer than 1000 ms/);
    expect(gone!.terminated).toBe(true);
    const fresh = FakeWorker.made[1]!;
    expect(fresh.posted.map((message) => message.request)).toEqual(['b', 'c']);
    fresh.answer();
    fresh.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect([second.value, third.value]).toEqual(['done b', 'done c']);
    // A call after it goes to the new worker too, and nothing was done on the page.
    const fourth = settled(call('d'));
    fresh.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(fourth.value).toBe('done d');
    expect(FakeWorker.made).toHaveLength(2);
    expect(here).not.toHaveBeenCalled();
  });

  it('times each call from when the worker starts on it, not from when it was sent', async () => {
    const { call } = calls();
    const outcomes = ['a', 'b', 'c'].map((request) => settled(call(request)));
    const [worker] = FakeWorker.made;
    // Each call takes most of the allowance: together they take far more.
    for (let index = 0; index < 3; index += 1) {
      await vi.advanceTimersByTimeAsync(ALLOWANCE - 10);
      worker!.answer();
    }
    await vi.advanceTimersByTimeAsync(ALLOWANCE * 5);
    expect(outcomes.map((outcome) => outcome.value)).toEqual(['done a', 'done b', 'done c']);
    expect(worker!.terminated).toBe(false);
    expect(FakeWorker.made).toHaveLength(1);
    // One that it does not answer is given up as long after it was sent.
    const late = settled(call('d'));
    await vi.advanceTimersByTimeAsync(ALLOWANCE);
    expect(late.error).toMatch(/took longer/);
    expect(worker!.terminated).toBe(true);
  });

  it('does the calls of a worker that reports an error on the page, and starts a new worker for the next', async () => {
    const { call } = calls();
    const first = settled(call('a'));
    const second = settled(call('b'));
    FakeWorker.made[0]!.emit('error', {});
    await vi.advanceTimersByTimeAsync(0);
    expect([first.value, second.value]).toEqual(['here a', 'here b']);
    // The worker is no longer timed: nothing fails later.
    await vi.advanceTimersByTimeAsync(ALLOWANCE * 2);
    const third = settled(call('c'));
    FakeWorker.made[1]!.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(third.value).toBe('done c');
    // The new worker is timed as the first was.
    const fourth = settled(call('d'));
    await vi.advanceTimersByTimeAsync(ALLOWANCE);
    expect(fourth.error).toMatch(/took longer/);
  });
});
