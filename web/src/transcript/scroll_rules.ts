/** Where a view was left: whether it followed the tail, and its scroll offset. */
export type ScrollPosition = { followingTail: boolean; scrollY: number };

export const NEW_SESSION_VIEW = 'new-session';
export const BOTTOM_TOLERANCE_PX = 2;
export const POSITIONING_MAX_FRAMES = 30;
export const POSITIONING_STEADY_FRAMES = 2;

/** The transcript on show: a view being positioned counts its frames only once it is there. */
export const SHOWN_TRANSCRIPT = 'section.transcript[data-active]';

const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);

export function isAtBottom(scrollHeight: number, innerHeight: number, scrollY: number): boolean {
  return scrollHeight - innerHeight - scrollY < BOTTOM_TOLERANCE_PX;
}

/**
 * Following survives the page's growth and the follower's own scrolling; only a user's
 * gesture that leaves the bottom ends it, and coming back to the bottom resumes it.
 */
export function nextFollowing(state: {
  atBottom: boolean;
  following: boolean;
  userScroll: boolean;
  scrollbarDrag: boolean;
}): boolean {
  return state.atBottom || (state.following && !state.userScroll && !state.scrollbarDrag);
}

export function isScrollKey(key: string): boolean {
  return SCROLL_KEYS.has(key);
}

/** A press at or beyond the root's client box lands on the window's scrollbar. */
export function isOnScrollbar(clientX: number, clientY: number, clientWidth: number, clientHeight: number): boolean {
  return clientX >= clientWidth || clientY >= clientHeight;
}

/** Where a view comes back to: the bottom when it was following or was never seen, else its offset. */
export function restoredTarget(position: ScrollPosition | undefined): { bottom: true } | { bottom: false; scrollY: number } {
  if (!position || position.followingTail) return { bottom: true };
  return { bottom: false, scrollY: position.scrollY };
}

export type PositioningProgress = { frames: number; repeats: number; lastHeight: number | null };

/**
 * One frame of positioning a freshly opened view whose transcript is drawn: done once its
 * height held twice, or after 30 such frames. A frame in which the view's messages changed counts as holding whatever its
 * height: an answer that streams into the view grows it every frame, and would keep it
 * hidden for all the frames allowed, while the layout that positioning waits for settles
 * in frames that bring no new text.
 */
export function positioningFrame(progress: PositioningProgress, height: number, messagesChanged = false): PositioningProgress & { done: boolean } {
  const frames = progress.frames + 1;
  const repeats = progress.lastHeight === height || (progress.lastHeight !== null && messagesChanged) ? progress.repeats + 1 : 0;
  return {
    frames,
    repeats,
    lastHeight: height,
    done: repeats >= POSITIONING_STEADY_FRAMES || frames >= POSITIONING_MAX_FRAMES,
  };
}

/** The saved positions of views that are still open. */
export function keepOpenPositions(
  positions: ReadonlyMap<string, ScrollPosition>,
  openViews: readonly string[],
): Map<string, ScrollPosition> {
  const open = new Set(openViews);
  return new Map([...positions].filter(([view]) => open.has(view)));
}
