import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isAtBottom, isOnScrollbar, keepOpenPositions, nextFollowing, positioningFrame } from '../../src/transcript/scroll_rules';
import { useScrollFollower } from '../../src/transcript/use_scroll_follower';
import { act, cleanup, render } from './helpers/render';

describe('scroll rules', () => {
  it.each([
    ['at the bottom', { atBottom: true, following: false, userScroll: true, scrollbarDrag: false }, true],
    ['the page grew while following', { atBottom: false, following: true, userScroll: false, scrollbarDrag: false }, true],
    ['the wheel moved away', { atBottom: false, following: true, userScroll: true, scrollbarDrag: false }, false],
    ['the scrollbar is dragged away', { atBottom: false, following: true, userScroll: false, scrollbarDrag: true }, false],
    ['not following and away', { atBottom: false, following: false, userScroll: false, scrollbarDrag: false }, false],
  ])('following when %s: %s', (_name, state, expected) => {
    expect(nextFollowing(state)).toBe(expected);
  });

  it('counts within 2 pixels of the end as the bottom, and presses past the client box as the scrollbar', () => {
    expect([isAtBottom(1000, 600, 398.5), isAtBottom(1000, 600, 398), isAtBottom(500, 600, 0)]).toEqual([true, false, true]);
    expect([isOnScrollbar(1024, 10, 1024, 700), isOnScrollbar(10, 700, 1024, 700), isOnScrollbar(1023, 699, 1024, 700)]).toEqual([
      true, true, false,
    ]);
  });

  it('ends positioning after two steady frames, or after 30 frames of a growing page', () => {
    let progress = { frames: 0, repeats: 0, lastHeight: null as number | null };
    const steady = [100, 200, 200, 200].map((height) => (progress = positioningFrame(progress, height)).done);
    expect(steady).toEqual([false, false, false, true]);
    progress = { frames: 0, repeats: 0, lastHeight: null };
    let frames = 0;
    for (let height = 1; !positioningFrame(progress, height).done; height += 1) {
      progress = positioningFrame(progress, height);
      frames += 1;
    }
    expect(frames + 1).toBe(30);
    expect([...keepOpenPositions(new Map([['a', { followingTail: true, scrollY: 0 }], ['b', { followingTail: false, scrollY: 5 }]]), ['b']).keys()]).toEqual(['b']);
  });
});

// A page whose height the test sets, scrolled by the follower through window.scrollTo.
let pageHeight = 5000;
function scrollTo(top: number) {
  const clamped = Math.max(0, Math.min(top, pageHeight - window.innerHeight));
  Object.defineProperty(window, 'scrollY', { value: clamped, configurable: true });
  window.dispatchEvent(new Event('scroll'));
}

describe('useScrollFollower', () => {
  beforeEach(() => {
    pageHeight = 5000;
    Object.defineProperty(document.documentElement, 'scrollHeight', { get: () => pageHeight, configurable: true });
    Object.defineProperty(window, 'scrollY', { value: 0, configurable: true });
    vi.spyOn(window, 'scrollTo').mockImplementation(((options: ScrollToOptions) => scrollTo(options.top ?? 0)) as typeof window.scrollTo);
  });
  afterEach(cleanup);

  function follow(activeId: string, events: unknown[]) {
    const seen: Array<ReturnType<typeof useScrollFollower>> = [];
    function Probe(props: { activeId: string; events: unknown[] }) {
      seen.push(useScrollFollower({ ...props, openSessionIds: ['a', 'b'], sessionBarHeight: 82, newSessionOpen: false }));
      return null;
    }
    const view = render(<Probe activeId={activeId} events={events} />);
    return { latest: () => seen[seen.length - 1]!, show: (id: string, list: unknown[]) => view.rerender(<Probe activeId={id} events={list} />) };
  }

  it('keeps the end in view as messages come, stops when the wheel moves away, and resumes at the bottom', () => {
    const follower = follow('a', [1]);
    expect(window.scrollY).toBe(5000 - window.innerHeight);
    pageHeight = 6000;
    follower.show('a', [1, 2]);
    expect(window.scrollY).toBe(6000 - window.innerHeight);

    act(() => {
      window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
      scrollTo(1000);
    });
    expect(follower.latest().followingTail).toBe(false);
    pageHeight = 7000;
    follower.show('a', [1, 2, 3]);
    expect(window.scrollY).toBe(1000);

    act(() => scrollTo(7000 - window.innerHeight - 1));
    expect(follower.latest().followingTail).toBe(true);
  });

  it('returns each view to where it was left: an offset, or the bottom however much was added', () => {
    const follower = follow('a', [1]);
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp' }));
      scrollTo(1200);
    });
    follower.show('b', [1]);
    expect(window.scrollY).toBe(5000 - window.innerHeight);
    pageHeight = 9000;
    follower.show('a', [1]);
    expect([window.scrollY, follower.latest().followingTail]).toEqual([1200, false]);
    follower.show('b', [1]);
    expect([window.scrollY, follower.latest().followingTail]).toEqual([9000 - window.innerHeight, true]);
  });

  it('ends the positioning of a view that the user left before it settled, so it is not hidden on return', async () => {
    const follower = follow('a', [1]);
    act(() => follower.latest().beginPositioning('a'));
    expect(follower.latest().positioningSessionId).toBe('a');
    follower.show('b', [1]);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    expect(follower.latest().positioningSessionId).toBeNull();
  });

  it('positions a freshly opened view at its bottom until its height holds', async () => {
    const follower = follow('a', [1]);
    act(() => follower.latest().beginPositioning('a'));
    for (let frame = 0; frame < 5 && follower.latest().positioningSessionId !== null; frame += 1) {
      await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    }
    expect([follower.latest().positioningSessionId, window.scrollY]).toEqual([null, 5000 - window.innerHeight]);
  });
});
