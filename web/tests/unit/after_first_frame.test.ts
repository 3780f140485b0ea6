import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterFirstFrame } from '../../src/shell/after_first_frame';

// The application's module runs once the page has drawn its first frame; a page that
// draws none (hidden) must start at once, or it would never connect.
let visibility: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });

/** Lets every queued task and message run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function watch(promise: Promise<void>) {
  const state = { resolved: false };
  void promise.then(() => (state.resolved = true));
  return state;
}

function holdFrames() {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  return frames;
}

afterEach(() => {
  visibility = 'visible';
});

describe('afterFirstFrame', () => {
  it('waits for a drawn frame on a visible page, and resolves in a task after it', async () => {
    const frames = holdFrames();
    const wait = watch(afterFirstFrame());
    await settle();
    expect(wait.resolved).toBe(false);
    expect(frames).toHaveLength(1);
    frames[0]!(0);
    // Not inside the frame itself: the main thread is first given back.
    expect(wait.resolved).toBe(false);
    await vi.waitFor(() => expect(wait.resolved).toBe(true));
  });

  it.each([
    ['a page hidden from the start', 'hidden', false, 0],
    ['a page hidden before its first frame', 'visible', true, 1],
  ] as const)('does not wait for a frame on %s', async (_, initial, hideLater, framesAsked) => {
    visibility = initial;
    const frames = holdFrames();
    const wait = watch(afterFirstFrame());
    if (hideLater) {
      await settle();
      expect(wait.resolved).toBe(false);
      visibility = 'hidden';
      document.dispatchEvent(new Event('visibilitychange'));
    }
    // Resolved though no frame callback was ever run.
    await vi.waitFor(() => expect(wait.resolved).toBe(true));
    expect(frames).toHaveLength(framesAsked);
  });
});
