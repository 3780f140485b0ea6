/** The page's clock and frames, as the frame reader paces its work by them; a test gives its own. */
export type FramePace = {
  now(): number;
  /**
   * Runs `run` in a task of its own once the page has drawn its next frame, or soon when the
   * page draws none (it is hidden).
   */
  afterFrame(run: () => void): void;
};

const tasks: Array<() => void> = [];
let channel: MessageChannel | undefined;

// A task of its own, after what the page's thread already has to do: the input that came
// meanwhile goes first. A message channel's tasks are not slowed down for a hidden page as
// its timers are.
function postTask(run: () => void): void {
  if (typeof MessageChannel === 'undefined') {
    setTimeout(run, 0);
    return;
  }
  if (channel === undefined) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => tasks.shift()?.();
    // Outside a browser (a test's process) the channel must not keep the process alive.
    (channel.port1 as { unref?: () => void }).unref?.();
  }
  tasks.push(run);
  channel.port2.postMessage(null);
}

// Runs waiting for a frame: a page that is hidden meanwhile draws no frames, and takes them up at once.
const waitingForFrame = new Set<() => void>();
let watchingVisibility = false;

const pageHidden = () => typeof document === 'undefined' || document.visibilityState === 'hidden';

function watchVisibility(): void {
  if (watchingVisibility || typeof document === 'undefined') return;
  watchingVisibility = true;
  document.addEventListener('visibilitychange', () => {
    if (!pageHidden()) return;
    for (const waiting of [...waitingForFrame]) waiting();
  });
}

export const PAGE_PACE: FramePace = {
  now: () => performance.now(),
  afterFrame(run) {
    if (typeof requestAnimationFrame !== 'function' || pageHidden()) {
      postTask(run);
      return;
    }
    const waiting = () => {
      if (waitingForFrame.delete(waiting)) postTask(run);
    };
    waitingForFrame.add(waiting);
    watchVisibility();
    requestAnimationFrame(waiting);
  },
};
