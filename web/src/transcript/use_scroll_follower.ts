import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isTextInput } from '../controls/is_text_input';
import { FollowScrolls } from './follow_scrolls';
import { ScrollGesture, scrollsUp } from './scroll_gesture';
import {
  BOTTOM_TOLERANCE_PX,
  isAtBottom,
  isOnScrollbar,
  isScrollKey,
  keepOpenPositions,
  nextFollowing,
  NEW_SESSION_VIEW,
  positioningFrame,
  SHOWN_TRANSCRIPT,
  type PositioningProgress,
  restoredTarget,
  type ScrollPosition,
} from './scroll_rules';

type ScrollFollowerInputs = {
  activeId: string;
  openSessionIds: readonly string[];
  sessionBarHeight: number;
  events: readonly unknown[] | undefined;
  newSessionOpen: boolean;
};

const root = () => document.documentElement;
const pageAtBottom = () => isAtBottom(root().scrollHeight, window.innerHeight, window.scrollY);
const scrollToEnd = (behavior: ScrollBehavior = 'instant') => window.scrollTo({ top: root().scrollHeight, behavior });

/** Keeps the page's end in view while the user follows the tail, and remembers where each view was left. */
export function useScrollFollower({ activeId, openSessionIds, sessionBarHeight, events, newSessionOpen }: ScrollFollowerInputs) {
  const [followingTail, setFollowingState] = useState(true);
  const following = useRef(true);
  const [positioningSessionId, setPositioningSessionId] = useState<string | null>(null);
  const positioning = useRef<string | null>(null);
  const positions = useRef(new Map<string, ScrollPosition>());
  const activeView = useRef(activeId);
  activeView.current = activeId;
  // The active view's messages as last drawn, for the positioning to tell new text from layout.
  const drawnEvents = useRef(events);
  drawnEvents.current = events;
  const seenView = useRef<string | null>(null);
  const seenPositioning = useRef<string | null>(null);
  const gesture = useRef(new ScrollGesture());
  const followScrolls = useRef(new FollowScrolls());
  const scrollbarDrag = useRef(false);
  // The stick asked for the next frame, if any: the page's end is read and scrolled to at
  // most once a frame, however many changes came in it.
  const stickFrame = useRef(0);

  const setFollowing = useCallback((value: boolean) => {
    following.current = value;
    setFollowingState(value);
  }, []);

  // A scroll key's or wheel's scroll is animated over several frames, and may come a frame
  // after the gesture; scrolling to the end meanwhile would cut it short or undo it.
  const stick = useCallback(() => {
    if (!following.current || activeView.current === NEW_SESSION_VIEW || gesture.current.scrolling) return;
    const from = window.scrollY;
    scrollToEnd();
    followScrolls.current.made(performance.now(), window.scrollY - from);
  }, []);

  const stickInFrame = useCallback(() => {
    if (stickFrame.current !== 0) return;
    stickFrame.current = requestAnimationFrame(() => {
      stickFrame.current = 0;
      stick();
    });
  }, [stick]);

  const scrollToBottom = useCallback(
    (smooth = false) => {
      if (activeView.current === NEW_SESSION_VIEW) return;
      setFollowing(true);
      const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
      scrollToEnd(smooth && !reduced ? 'smooth' : 'instant');
    },
    [setFollowing],
  );

  const leaveTail = useCallback(() => setFollowing(false), [setFollowing]);

  const beginPositioning = useCallback((viewKey: string) => {
    positioning.current = viewKey;
    setPositioningSessionId(viewKey);
  }, []);

  // Gestures, scrolling and every growth of the page.
  useEffect(() => {
    let frame = 0;
    // The last key's or wheel's event, until the frame after it tells whether the page took it.
    let gestureEvent: Event | null = null;
    // Where the last key was pressed or the wheel turned: the element it scrolls is the nearest one that holds it.
    let gestureTarget: Node | null = null;
    const watchGesture = () => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(function step() {
        if (gestureEvent?.defaultPrevented) gesture.current.taken();
        gestureEvent = null;
        const scrolling = gesture.current.scrolling;
        frame = gesture.current.frame() ? requestAnimationFrame(step) : 0;
        if (!scrolling || gesture.current.scrolling) return;
        // The page may have grown while the gesture's scroll was left alone: End follows the
        // end where it is now.
        if (gesture.current.wentToEnd && !following.current) setFollowing(true);
        if (gesture.current.wentToTop && window.scrollY !== 0) window.scrollTo({ top: 0, behavior: 'instant' });
        stick();
      });
    };
    const here = () => ({ scrollY: window.scrollY, endY: root().scrollHeight - window.innerHeight });
    // A gesture told after the follower scrolled the page from under it (a busy page is told
    // of input late) gets back what those scrolls moved, before its own scroll is awaited.
    const takeBack = (event: Event) => {
      const moved = followScrolls.current.takenSince(event.timeStamp);
      if (moved !== 0) window.scrollTo({ top: window.scrollY - moved, behavior: 'instant' });
    };
    const heldGesture = (event: Event) => {
      gestureEvent = event;
      gestureTarget = event.target instanceof Node ? event.target : null;
      watchGesture();
    };
    // A turn down while following scrolls towards the end the follower keeps in view, as a
    // down key does: following goes on. A turn with Ctrl held zooms the page.
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY === 0 || event.ctrlKey) return;
      if (event.deltaY > 0 && following.current) return;
      takeBack(event);
      gesture.current.wheeled(event.deltaY, here());
      heldGesture(event);
    };
    // The browser's find reveals text hidden away from the view: it takes the page there, as
    // the person's wheel would, and the drawing that takes the text's place must not pull it back.
    const onFound = () => {
      gesture.current.found(here());
      gestureTarget = null;
      if (following.current) setFollowing(false);
      watchGesture();
    };
    const onTouchMove = (event: TouchEvent) => {
      takeBack(event);
      gesture.current.moved();
      watchGesture();
    };
    // A key typed into a field moves its caret, not the page. A key that scrolls down from
    // the tail lands at the end or beyond it: following goes on, and the follower keeps the
    // end in view while the key's scroll runs and the page grows.
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isScrollKey(event.key) || isTextInput(event.target)) return;
      if (!scrollsUp(event.key) && following.current) return;
      takeBack(event);
      gesture.current.pressed(event.key, here());
      heldGesture(event);
    };
    const onElementScroll = (event: Event) => {
      // A code block or the tab strip scrolling on its own says nothing of the gesture.
      const scrolled = event.target;
      if (scrolled !== document && scrolled instanceof Node && gestureTarget !== null && scrolled.contains(gestureTarget)) {
        gesture.current.elementScrolled();
      }
    };
    const onPointerDown = (event: PointerEvent) => {
      if (isOnScrollbar(event.clientX, event.clientY, root().clientWidth, root().clientHeight)) scrollbarDrag.current = true;
    };
    const onPointerUp = () => {
      scrollbarDrag.current = false;
    };
    const onScroll = () => {
      const y = window.scrollY;
      const userScroll = gesture.current.scrolled(y);
      const value = nextFollowing({
        atBottom: !gesture.current.finding && (pageAtBottom() || gesture.current.reachedEndOfPress(y, BOTTOM_TOLERANCE_PX)),
        following: following.current,
        userScroll,
        scrollbarDrag: scrollbarDrag.current,
      });
      if (value !== following.current) setFollowing(value);
      positions.current.set(activeView.current, { followingTail: value, scrollY: y });
    };
    // Observed after the browser has laid the page out, once a frame at most: reading the
    // page's height here costs no layout of its own.
    const onBodyResize = () => {
      if (!following.current && !gesture.current.finding && pageAtBottom()) setFollowing(true);
      stick();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') stick();
    };
    const passive = { passive: true } as const;
    window.addEventListener('wheel', onWheel, passive);
    document.addEventListener('beforematch', onFound, true);
    window.addEventListener('touchmove', onTouchMove, passive);
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('pointerdown', onPointerDown, passive);
    window.addEventListener('pointerup', onPointerUp, passive);
    window.addEventListener('pointercancel', onPointerUp, passive);
    window.addEventListener('scroll', onScroll, passive);
    document.addEventListener('scroll', onElementScroll, { capture: true, passive: true });
    window.addEventListener('resize', stick);
    window.addEventListener('focus', stick);
    document.addEventListener('fullscreenchange', stick);
    document.addEventListener('visibilitychange', onVisibility);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onBodyResize);
    observer?.observe(document.body);
    onScroll();
    return () => {
      cancelAnimationFrame(frame);
      cancelAnimationFrame(stickFrame.current);
      stickFrame.current = 0;
      window.removeEventListener('wheel', onWheel);
      document.removeEventListener('beforematch', onFound, true);
      window.removeEventListener('touchmove', onTouchMove);
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('pointerdown', onPointerDown);
      window.removeEventListener('pointerup', onPointerUp);
      window.removeEventListener('pointercancel', onPointerUp);
      window.removeEventListener('scroll', onScroll);
      document.removeEventListener('scroll', onElementScroll, true);
      window.removeEventListener('resize', stick);
      window.removeEventListener('focus', stick);
      document.removeEventListener('fullscreenchange', stick);
      document.removeEventListener('visibilitychange', onVisibility);
      observer?.disconnect();
    };
  }, [setFollowing, stick]);

  // A changed view comes back where it was left; an unchanged one keeps its end in view.
  useLayoutEffect(() => {
    if (seenView.current !== activeId) {
      seenView.current = activeId;
      followScrolls.current.forget();
      if (newSessionOpen) {
        setFollowing(false);
        window.scrollTo({ top: 0, behavior: 'instant' });
        return;
      }
      if (positioning.current === activeId) return;
      const target = restoredTarget(positions.current.get(activeId));
      if (target.bottom) {
        setFollowing(true);
        scrollToEnd();
      } else {
        setFollowing(false);
        window.scrollTo({ top: target.scrollY, behavior: 'instant' });
      }
      return;
    }
    const shown = seenPositioning.current === activeId && positioningSessionId === null;
    seenPositioning.current = positioningSessionId;
    if (positioning.current === activeId || !following.current) return;
    // A view shown once positioned stands at its end in the frame that shows it. The same
    // view grown or shrunk has its end kept in view with the next frame, once for however
    // many changes the frame brings.
    if (shown) stick();
    else stickInFrame();
  }, [activeId, sessionBarHeight, events, newSessionOpen, positioningSessionId, setFollowing, stick, stickInFrame]);

  // A long transcript reaches its height over several frames, and on a slow machine its views
  // may come many frames after the tab: keep it hidden at the bottom until it is drawn and settles.
  useEffect(() => {
    const view = positioningSessionId;
    if (view === null) return undefined;
    setFollowing(true);
    let progress: PositioningProgress = { frames: 0, repeats: 0, lastHeight: null };
    let seenEvents = drawnEvents.current;
    const finish = () => {
      if (positioning.current === view) {
        positioning.current = null;
        setPositioningSessionId(null);
      }
    };
    let frame = requestAnimationFrame(function step() {
      // Leaving the view mid-way ends its positioning too, or it would stay hidden on return.
      if (activeView.current !== view) {
        finish();
        return;
      }
      // Until the transcript is on the page there is nothing to stand at the end of.
      if (document.querySelector(SHOWN_TRANSCRIPT) !== null) {
        const height = root().scrollHeight;
        scrollToEnd();
        const next = positioningFrame(progress, height, drawnEvents.current !== seenEvents);
        if (next.done) {
          finish();
          return;
        }
        progress = next;
      }
      seenEvents = drawnEvents.current;
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [positioningSessionId, setFollowing]);

  // Closed tabs take their saved positions with them.
  useEffect(() => {
    positions.current = keepOpenPositions(positions.current, openSessionIds);
    if (positioning.current !== null && !openSessionIds.includes(positioning.current)) {
      positioning.current = null;
      setPositioningSessionId(null);
    }
  }, [openSessionIds]);

  return { followingTail, scrollToBottom, leaveTail, beginPositioning, positioningSessionId };
}
