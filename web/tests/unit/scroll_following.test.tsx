import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FOLLOW_SCROLLS_KEPT_MS, FollowScrolls } from '../../src/transcript/follow_scrolls';
import { SCROLL_QUIET_FRAMES, SCROLL_START_FRAMES, ScrollGesture, scrollsUp, type GestureStart } from '../../src/transcript/scroll_gesture';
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
    // A view whose answer streams on grows with each frame that brings text: it stands all
    // the same; a frame without new text that changes its height is layout still settling.
    progress = { frames: 0, repeats: 0, lastHeight: null };
    const withText = [
      [1000, false],
      [1400, false],
      [1700, true],
      [1750, false],
      [2000, true],
      [2300, true],
    ] as const;
    const streaming = withText.map(([height, text]) => (progress = positioningFrame(progress, height, text)).done);
    expect(streaming).toEqual([false, false, false, false, false, true]);
    expect([...keepOpenPositions(new Map([['a', { followingTail: true, scrollY: 0 }], ['b', { followingTail: false, scrollY: 5 }]]), ['b']).keys()]).toEqual(['b']);
  });
});

describe('scroll gestures', () => {
  it('holds a touch for its frame, and a scroll key until its scroll stops moving the page', () => {
    const gesture = new ScrollGesture();
    gesture.moved();
    expect([gesture.active, gesture.scrolling]).toEqual([true, false]);
    expect(gesture.scrolled(100)).toBe(true);
    expect(gesture.active).toBe(false);
    gesture.moved();
    expect(gesture.frame()).toBe(false);

    // Home scrolls over many frames, each bringing a scroll event: the gesture lasts them all.
    gesture.pressed('Home', { scrollY: 5000, endY: 5000 });
    for (let frame = 0; frame < 3 * SCROLL_QUIET_FRAMES; frame += 1) {
      expect(gesture.scrolled(4900 - 100 * frame)).toBe(true);
      expect(gesture.frame()).toBe(true);
    }
    expect(gesture.scrolling).toBe(true);
    // Then the page stands: the gesture ends after the quiet frames.
    const quiet: boolean[] = [];
    for (let frame = 0; frame < SCROLL_QUIET_FRAMES; frame += 1) quiet.push(gesture.frame());
    expect(quiet).toEqual([...Array<boolean>(SCROLL_QUIET_FRAMES - 1).fill(true), false]);
  });

  it('tells that the last gesture was End or Home, unless the wheel moved after it', () => {
    const gesture = new ScrollGesture();
    const went = () => [gesture.wentToEnd, gesture.wentToTop];
    const at = { scrollY: 0, endY: 0 };
    gesture.pressed('End', at);
    while (gesture.frame());
    expect(went()).toEqual([true, false]);
    gesture.pressed('End', at);
    gesture.moved();
    expect(went()).toEqual([false, false]);
    gesture.pressed('Home', at);
    while (gesture.frame());
    expect(went()).toEqual([false, true]);
    gesture.moved();
    expect(went()).toEqual([false, false]);
    gesture.pressed('PageDown', at);
    expect(went()).toEqual([false, false]);
  });

  it('ends the gesture of a key that scrolled nothing after the quiet frames, and a later key starts one afresh', () => {
    const gesture = new ScrollGesture();
    // A key that could not scroll (the page at its top already) scrolls nothing at all.
    const top = { scrollY: 0, endY: 3000 };
    gesture.pressed('Home', top);
    let frames = 0;
    while (gesture.frame()) frames += 1;
    expect(frames + 1).toBe(SCROLL_QUIET_FRAMES);
    // Pressed again near the end of a gesture, a key gets its quiet frames whole.
    gesture.pressed('Home', top);
    for (let frame = 0; frame < SCROLL_QUIET_FRAMES - 2; frame += 1) gesture.frame();
    gesture.pressed('Home', top);
    for (let frame = 0; frame < SCROLL_QUIET_FRAMES - 1; frame += 1) expect(gesture.frame()).toBe(true);
    expect(gesture.frame()).toBe(false);
  });

  /**
   * Frames a key's gesture lasts: the scroll offsets given are each one frame's scroll event
   * (none for null), and frames without scrolling follow them.
   */
  function framesHeld(gesture: ScrollGesture, frames: Array<number | null>): number {
    let held = 0;
    for (const y of [...frames, ...Array<null>(2 * SCROLL_START_FRAMES).fill(null)]) {
      if (y !== null) gesture.scrolled(y);
      if (!gesture.frame()) return held;
      held += 1;
    }
    return Infinity;
  }

  // A key's name, or a wheel turn's vertical delta.
  type Start = string | number;
  const begin = (gesture: ScrollGesture, start: Start, at: GestureStart) =>
    typeof start === 'number' ? gesture.wheeled(start, at) : gesture.pressed(start, at);
  const goesUp = (start: Start) => (typeof start === 'number' ? start < 0 : scrollsUp(start));

  it('waits for a key\'s or wheel\'s scroll however late it begins, and counts only a scroll that moved the page as the person\'s', () => {
    const late = Array<null>(SCROLL_QUIET_FRAMES * 3).fill(null);
    const cases: Array<[string, Start, Array<number | null>, number]> = [
      // An animated ArrowUp that begins after many frames: the quiet frames count from its start.
      ['a late ArrowUp', 'ArrowUp', [...late, 995, 990, 980, 970, 965], late.length + 5 + SCROLL_QUIET_FRAMES - 1],
      // The follower's own scroll to the end, made before the press and arriving after it,
      // finds the page where the press did: no start.
      ['ArrowUp after the follower\'s scroll', 'ArrowUp', [1000, ...late, 990], 1 + late.length + 1 + SCROLL_QUIET_FRAMES - 1],
      // An ArrowUp pressed while End's scroll still runs is carried down with it.
      ['ArrowUp during End', 'ArrowUp', [1030, 1060, 1070], 3 + SCROLL_QUIET_FRAMES - 1],
      ['a late PageDown', 'PageDown', [...late, 1100, 1300], late.length + 2 + SCROLL_QUIET_FRAMES - 1],
      // A slow frame takes a wheel turn's scroll to the next one.
      ['a wheel turn up scrolled a frame late', -100, [null, 950, 900], 3 + SCROLL_QUIET_FRAMES - 1],
      ['a wheel turn up after the follower\'s scroll', -100, [1000, null, 920], 3 + SCROLL_QUIET_FRAMES - 1],
      ['a wheel turn down scrolled a frame late', 100, [null, 1100], 2 + SCROLL_QUIET_FRAMES - 1],
      // A key whose scroll never comes gives the page back after the waiting frames.
      ['a key taken by a control', 'ArrowUp', [], SCROLL_START_FRAMES - 1],
    ];
    for (const [name, start, frames, held] of cases) {
      const gesture = new ScrollGesture();
      begin(gesture, start, { scrollY: 1000, endY: 1000 + (goesUp(start) ? 0 : 2000) });
      expect([name, framesHeld(gesture, frames)]).toEqual([name, held]);
    }
    for (const start of ['ArrowUp', -100]) {
      const gesture = new ScrollGesture();
      begin(gesture, start, { scrollY: 1000, endY: 1000 });
      gesture.frame();
      expect([gesture.scrolled(1000), gesture.scrolled(1000), gesture.scrolled(990), gesture.scrolled(995)]).toEqual([false, false, true, true]);
    }
    // The browser may have moved the page already when the turn is told: the scroll of the
    // turn's own frame is the turn's, though the page stands where the turn found it.
    const told = new ScrollGesture();
    told.wheeled(-100, { scrollY: 900, endY: 1000 });
    expect([told.scrolled(900), told.scrolling]).toEqual([true, true]);
  });

  it('ends a key\'s or wheel\'s wait when the page took its event or another element scrolled, but not once its scroll began', () => {
    for (const start of ['PageUp', -100]) {
      const at = { scrollY: 1000, endY: 1000 };
      const gesture = new ScrollGesture();
      begin(gesture, start, at);
      gesture.taken();
      expect(gesture.scrolling).toBe(false);
      begin(gesture, start, at);
      gesture.elementScrolled();
      expect(gesture.scrolling).toBe(false);
      begin(gesture, start, at);
      gesture.scrolled(900);
      gesture.elementScrolled();
      expect(gesture.scrolling).toBe(true);
    }
  });

  it('holds the browser\'s find until its scroll has come and stood, however often it reveals first, and gives the page back when none comes', () => {
    const at = { scrollY: 4000, endY: 4000 };
    const gesture = new ScrollGesture();
    gesture.found(at);
    expect([gesture.finding, gesture.scrolling]).toEqual([true, true]);
    // The drawing that takes the found text's place is made over many frames, and the browser
    // reveals its stand-in again in each: the wait for the find's scroll starts each time.
    for (let frame = 0; frame < 2 * SCROLL_START_FRAMES; frame += 1) {
      gesture.found(at);
      expect(gesture.frame()).toBe(true);
    }
    expect(framesHeld(gesture, [null, 1200])).toBe(2 + SCROLL_QUIET_FRAMES - 1);
    expect(gesture.finding).toBe(false);
    const lost = new ScrollGesture();
    lost.found(at);
    expect([framesHeld(lost, []), lost.finding]).toEqual([SCROLL_START_FRAMES - 1, false]);
    // A gesture of the person's own after it is no find.
    lost.found(at);
    lost.wheeled(-100, at);
    expect([lost.finding, lost.scrolling]).toEqual([false, true]);
  });

  it('tells when a key that scrolls down has reached the end the page had at the press', () => {
    const gesture = new ScrollGesture();
    gesture.pressed('PageDown', { scrollY: 1000, endY: 1500 });
    expect(gesture.reachedEndOfPress(1000, 2)).toBe(false);
    gesture.scrolled(1400);
    expect([gesture.reachedEndOfPress(1400, 2), gesture.reachedEndOfPress(1498.5, 2), gesture.reachedEndOfPress(1500, 2)]).toEqual([false, true, true]);
    gesture.pressed('PageUp', { scrollY: 1500, endY: 1500 });
    gesture.scrolled(1499);
    expect(gesture.reachedEndOfPress(1499, 2)).toBe(false);
  });
});

describe('the follower\'s own scrolls', () => {
  it('gives a gesture what the scrolls made after it moved, once, and keeps no scroll older than a gesture is told', () => {
    const scrolls = new FollowScrolls();
    const made: Array<[number, number]> = [[1_000, 300], [1_016, 0], [1_032, 250], [1_048, 40]];
    for (const [at, by] of made) scrolls.made(at, by);
    expect([scrolls.takenSince(1_020), scrolls.takenSince(0)]).toEqual([290, 0]);
    // A page streaming for an hour scrolls every frame: what lies past the window is dropped as it goes.
    for (let at = 0; at <= 3_600_000; at += 16) scrolls.made(at, 5);
    const kept = Math.floor(FOLLOW_SCROLLS_KEPT_MS / 16) + 1;
    expect(scrolls.takenSince(-1)).toBe(5 * kept);
    scrolls.made(10, 7);
    scrolls.forget();
    expect(scrolls.takenSince(0)).toBe(0);
  });
});

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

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

  it('keeps the end in view as messages come, stops when the wheel moves away, and resumes at the bottom', async () => {
    const follower = follow('a', [1]);
    expect(window.scrollY).toBe(5000 - window.innerHeight);
    pageHeight = 6000;
    follower.show('a', [1, 2]);
    await nextFrame();
    expect(window.scrollY).toBe(6000 - window.innerHeight);

    act(() => {
      window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
      scrollTo(1000);
    });
    expect(follower.latest().followingTail).toBe(false);
    pageHeight = 7000;
    follower.show('a', [1, 2, 3]);
    await nextFrame();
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

  it('scrolls to the end once a frame, however many times the messages change in it', async () => {
    const follower = follow('a', [1]);
    const scrolls = vi.mocked(window.scrollTo);
    scrolls.mockClear();
    for (let count = 2; count <= 30; count += 1) {
      pageHeight = 5000 + 10 * count;
      follower.show('a', Array.from({ length: count }, (_, index) => index));
    }
    expect(scrolls).not.toHaveBeenCalled();
    await nextFrame();
    expect(scrolls).toHaveBeenCalledTimes(1);
    expect(window.scrollY).toBe(5300 - window.innerHeight);
  });

  it('leaves following for the whole scroll of Home, however many frames it takes, and keeps its hands off it', async () => {
    const follower = follow('a', [1]);
    const bottom = 5000 - window.innerHeight;
    const scrolls = vi.mocked(window.scrollTo);
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home' }));
    });
    // The browser starts the key's scroll a couple of frames later, and animates it.
    await nextFrame();
    await nextFrame();
    scrolls.mockClear();
    for (const offset of [bottom - 1500, bottom - 3000, 400, 0]) {
      // Text streams in meanwhile: the follower must not cut the key's scroll short.
      pageHeight += 100;
      follower.show('a', [1, pageHeight]);
      act(() => scrollTo(offset));
      await nextFrame();
    }
    expect(scrolls).not.toHaveBeenCalled();
    expect([window.scrollY, follower.latest().followingTail]).toEqual([0, false]);
    // A block above the view takes its drawn height as the key's scroll ends, and the
    // browser keeps what was in view where it was: the top the person asked for is kept.
    act(() => scrollTo(13));
    for (let frame = 0; frame <= SCROLL_QUIET_FRAMES; frame += 1) await nextFrame();
    expect([window.scrollY, follower.latest().followingTail]).toEqual([0, false]);
    // The next message leaves the reader where they are.
    pageHeight += 100;
    follower.show('a', [1, 2, 3]);
    await nextFrame();
    expect(window.scrollY).toBe(0);
  });

  it('follows the end again after End, where the end stands once the key\'s scroll is over', async () => {
    const follower = follow('a', [1]);
    act(() => {
      window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
      scrollTo(1000);
    });
    expect(follower.latest().followingTail).toBe(false);
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'End' }));
    });
    // The key's scroll goes to the end as it stood when pressed; the page grows meanwhile.
    const target = pageHeight - window.innerHeight;
    for (const offset of [2500, 3800, target]) {
      pageHeight += 100;
      follower.show('a', [1, pageHeight]);
      act(() => scrollTo(offset));
      await nextFrame();
    }
    expect(window.scrollY).toBe(target);
    for (let frame = 0; frame < SCROLL_QUIET_FRAMES; frame += 1) await nextFrame();
    expect([window.scrollY, follower.latest().followingTail]).toEqual([pageHeight - window.innerHeight, true]);
  });

  it('gives a key\'s scroll to the element that holds where it was pressed, and to no other that scrolls meanwhile', async () => {
    const box = document.createElement('div');
    const inside = document.createElement('button');
    box.append(inside);
    const other = document.createElement('pre');
    document.body.append(box, other);
    const bottom = 5000 - window.innerHeight;
    for (const { pressedOn, whatScrolls, following } of [
      // A code block scrolls sideways as text streams: the window's scroll is still the key's.
      { pressedOn: document.body, whatScrolls: other, following: false },
      // The key scrolled the box it was pressed in: the window's later scroll is not a person's.
      { pressedOn: inside, whatScrolls: box, following: true },
    ]) {
      const follower = follow('a', [1]);
      act(() => scrollTo(bottom));
      await nextFrame();
      act(() => {
        pressedOn.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
      });
      act(() => {
        whatScrolls.dispatchEvent(new Event('scroll'));
      });
      await nextFrame();
      act(() => scrollTo(bottom - 40));
      for (let frame = 0; frame <= SCROLL_QUIET_FRAMES; frame += 1) await nextFrame();
      expect(follower.latest().followingTail).toBe(following);
      cleanup();
    }
    box.remove();
    other.remove();
  });

  it('leaves a scroll key the page took to the page: the window\'s next scroll is not the key\'s', async () => {
    const bottom = 5000 - window.innerHeight;
    for (const { taken, following } of [
      { taken: false, following: false },
      { taken: true, following: true },
    ]) {
      const follower = follow('a', [1]);
      act(() => scrollTo(bottom));
      await nextFrame();
      const takeKey = (event: Event) => event.preventDefault();
      if (taken) document.body.addEventListener('keydown', takeKey);
      act(() => {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true, cancelable: true }));
      });
      document.body.removeEventListener('keydown', takeKey);
      await nextFrame();
      act(() => scrollTo(bottom - 40));
      for (let frame = 0; frame <= SCROLL_QUIET_FRAMES; frame += 1) await nextFrame();
      expect(follower.latest().followingTail).toBe(following);
      cleanup();
    }
  });

  it('follows again once a down key pressed away from the tail reaches where the end was at the press, though the page grew', async () => {
    const follower = follow('a', [1]);
    act(() => {
      window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
      scrollTo(4000 - window.innerHeight);
    });
    await nextFrame();
    expect(follower.latest().followingTail).toBe(false);
    const endAtPress = pageHeight - window.innerHeight;
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown' }));
    });
    await nextFrame();
    // Text came while the key's scroll ran: it stops short of the end as it is now.
    pageHeight += 600;
    act(() => scrollTo(endAtPress - 300));
    expect(follower.latest().followingTail).toBe(false);
    act(() => scrollTo(endAtPress));
    expect(follower.latest().followingTail).toBe(true);
  });

  it('takes a scroll key typed into a field for the field\'s own', async () => {
    const follower = follow('a', [1]);
    const field = document.createElement('textarea');
    document.body.append(field);
    act(() => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    });
    pageHeight = 6000;
    follower.show('a', [1, 2]);
    await nextFrame();
    expect([window.scrollY, follower.latest().followingTail]).toEqual([6000 - window.innerHeight, true]);
  });

  it('positions a freshly opened view at its bottom once its transcript is drawn and its height holds, however late it is drawn', async () => {
    const frames = async (count: number) => {
      for (let frame = 0; frame < count && follower.latest().positioningSessionId !== null; frame += 1) await nextFrame();
    };
    const transcript = document.createElement('section');
    transcript.className = 'transcript';
    transcript.setAttribute('data-active', '');
    const follower = follow('a', [1]);
    act(() => follower.latest().beginPositioning('a'));
    // The views come many frames after the tab on a slow machine: until then there is
    // nothing to stand at the end of, however steady the empty page is.
    await frames(40);
    expect(follower.latest().positioningSessionId).toBe('a');
    pageHeight = 8000;
    document.body.append(transcript);
    await frames(5);
    expect([follower.latest().positioningSessionId, window.scrollY]).toEqual([null, 8000 - window.innerHeight]);
    transcript.remove();
  });

  it('gives a wheel turn, key or touch told after the follower scrolled the page from under it what those scrolls moved, so that its scroll lands where the person turned', async () => {
    const bottom = 5000 - window.innerHeight;
    const gestures: Array<[string, () => Event]> = [
      ['a wheel turn up', () => new WheelEvent('wheel', { deltaY: -100 })],
      ['PageUp', () => new KeyboardEvent('keydown', { key: 'PageUp' })],
      ['a finger moving', () => new TouchEvent('touchmove')],
    ];
    for (const [name, gesture] of gestures) {
      pageHeight = 5000;
      const follower = follow('a', [1]);
      const turnedAt = performance.now();
      // The page's thread is busy: two frames of text come and are followed before the
      // gesture reaches the page.
      for (const height of [5300, 5700]) {
        pageHeight = height;
        follower.show('a', [1, height]);
        await nextFrame();
      }
      expect(window.scrollY).toBe(5700 - window.innerHeight);
      const told = gesture();
      Object.defineProperty(told, 'timeStamp', { value: turnedAt });
      act(() => {
        window.dispatchEvent(told);
      });
      expect([name, window.scrollY]).toEqual([name, bottom]);
      // The gesture's own scroll comes from there; text streams on.
      act(() => scrollTo(bottom - 100));
      pageHeight = 6000;
      follower.show('a', [1, 6000]);
      await nextFrame();
      expect([name, window.scrollY, follower.latest().followingTail]).toEqual([name, bottom - 100, false]);
      cleanup();
    }
  });

  it('leaves the tail when the browser\'s find reveals hidden text, and lets neither the drawing that takes its place nor the text that streams pull the page back', async () => {
    const follower = follow('a', [1]);
    const scrolls = vi.mocked(window.scrollTo);
    const far = document.createElement('div');
    far.setAttribute('hidden', 'until-found');
    document.body.append(far);
    act(() => {
      far.dispatchEvent(new Event('beforematch', { bubbles: true }));
    });
    expect(follower.latest().followingTail).toBe(false);
    // The drawing above the view takes another height than the hidden text did, and the
    // browser keeps the window at the end meanwhile: the page is not scrolled, and standing
    // at its end does not make it follow again before the find's scroll.
    scrolls.mockClear();
    pageHeight = 5600;
    act(() => scrollTo(5600 - window.innerHeight));
    follower.show('a', [1, 2]);
    await nextFrame();
    expect([follower.latest().followingTail, scrolls.mock.calls.length]).toEqual([false, 0]);
    // The find's scroll comes a frame later; text streams on below.
    act(() => scrollTo(1200));
    for (let frame = 0; frame <= SCROLL_QUIET_FRAMES; frame += 1) {
      pageHeight += 50;
      follower.show('a', [1, 2, pageHeight]);
      await nextFrame();
    }
    expect([window.scrollY, follower.latest().followingTail, scrolls.mock.calls.length]).toEqual([1200, false, 0]);
    far.remove();
  });

  it('stops following at once when a wheel turn up scrolls the page a frame after the turn, while text streams', async () => {
    const follower = follow('a', [1]);
    const bottom = 5000 - window.innerHeight;
    act(() => {
      window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
    });
    // The frame after the turn brings more text and no scroll yet: the page is left where the
    // turn found it, for its scroll to land there.
    pageHeight = 5400;
    follower.show('a', [1, 2]);
    await nextFrame();
    expect(window.scrollY).toBe(bottom);
    act(() => scrollTo(bottom - 100));
    expect(follower.latest().followingTail).toBe(false);
    pageHeight = 5800;
    follower.show('a', [1, 2, 3]);
    await nextFrame();
    expect([window.scrollY, follower.latest().followingTail]).toEqual([bottom - 100, false]);
  });
});
