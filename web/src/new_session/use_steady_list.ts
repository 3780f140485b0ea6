import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { keepsRowInPlace, type ListedSession } from './recent_sessions';

/** How long the pointer must rest (no move, no press) before a held list is drawn. */
export const HOLD_REST_MS = 500;

/** The longest a list is held for a pointer that keeps moving; a press under way holds it on to its click. */
export const HOLD_LIMIT_MS = 1500;

type DrawnList = { latest: readonly ListedSession[]; shown: readonly ListedSession[] };

type PointerTrack = {
  /** When the pointer last moved or was last pressed or released, on the page's clock. */
  stirredAt: number;
  /** Where it last moved to. */
  x: number;
  y: number;
  pressed: boolean;
  /** When the list drawn last began to differ from the latest one. */
  heldSince: number | undefined;
};

const drawLatest = (list: DrawnList): DrawnList => (list.shown === list.latest ? list : { latest: list.latest, shown: list.latest });

/**
 * The listed sessions the page draws. A list that arrives while the pointer is on a row
 * (a reload, a session gone) and that would move that row is held back while the pointer
 * moves over the list, as someone aiming at a row does: the press lands on the row aimed
 * at, not on one that a reload slid under the pointer. The list is drawn as soon as the
 * pointer leaves it or has rested for `HOLD_REST_MS`, and `HOLD_LIMIT_MS` after it came at
 * the latest, so that a conversation saved meanwhile shows within a moment; but never
 * while a button is held down, whose click would then land elsewhere than its press: a
 * press under way holds the list until its click has been handled. `rowsOf` gives the
 * rows a list is drawn as.
 */
export function useSteadyList(listed: readonly ListedSession[], rowsOf: (list: readonly ListedSession[]) => readonly ListedSession[]) {
  const [pointed, setPointed] = useState<string | null>(null);
  const [drawn, setDrawn] = useState<DrawnList>({ latest: listed, shown: listed });
  // Bumped when a press ends, to look at a held list again.
  const [released, setReleased] = useState(0);
  const pointer = useRef<PointerTrack>({ stirredAt: -Infinity, x: NaN, y: NaN, pressed: false, heldSince: undefined });
  const stopWatchingPress = useRef<(() => void) | undefined>(undefined);

  let shown = drawn.shown;
  if (drawn.latest !== listed) {
    const held = pointed !== null && !keepsRowInPlace(rowsOf(drawn.shown), rowsOf(listed), pointed);
    shown = held ? drawn.shown : listed;
    setDrawn({ latest: listed, shown });
  }

  useEffect(() => {
    const track = pointer.current;
    if (drawn.shown === drawn.latest) {
      track.heldSince = undefined;
      return;
    }
    track.heldSince ??= performance.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      if (track.pressed) return;
      const now = performance.now();
      const due = pointed === null ? now : Math.min(track.stirredAt + HOLD_REST_MS, (track.heldSince ?? now) + HOLD_LIMIT_MS);
      if (now >= due) setDrawn(drawLatest);
      else timer = setTimeout(settle, due - now);
    };
    settle();
    return () => clearTimeout(timer);
  }, [drawn, pointed, released]);

  useEffect(() => () => stopWatchingPress.current?.(), []);

  const stir = (event: PointerEvent) => {
    const track = pointer.current;
    // A pointer that stands while the rows move under it reports no new position.
    if (event.clientX === track.x && event.clientY === track.y) return;
    track.x = event.clientX;
    track.y = event.clientY;
    track.stirredAt = performance.now();
  };
  const listEvents = {
    onPointerOver: (event: PointerEvent) => {
      const row = event.target instanceof Element ? event.target.closest('[data-session-id]') : null;
      const id = row?.getAttribute('data-session-id') ?? null;
      if (id !== null) setPointed(id);
    },
    onPointerMove: stir,
    onPointerDown: (event: PointerEvent) => {
      // Only the primary button clicks.
      if (event.button !== 0) return;
      const track = pointer.current;
      track.pressed = true;
      track.stirredAt = performance.now();
      if (stopWatchingPress.current !== undefined) return;
      const release = () => {
        stop();
        // The click that the release makes is dispatched in the same task: the list
        // changes only after it.
        setTimeout(() => {
          track.pressed = false;
          track.stirredAt = performance.now();
          setReleased((count) => count + 1);
        }, 0);
      };
      // A release over another window goes unheard here: the next move without a button down tells.
      const moved = (move: globalThis.PointerEvent) => {
        if (move.buttons === 0) release();
      };
      const stop = () => {
        removeEventListener('pointerup', release, true);
        removeEventListener('pointercancel', release, true);
        removeEventListener('pointermove', moved, true);
        stopWatchingPress.current = undefined;
      };
      stopWatchingPress.current = stop;
      addEventListener('pointerup', release, true);
      addEventListener('pointercancel', release, true);
      addEventListener('pointermove', moved, true);
    },
    onPointerLeave: () => setPointed(null),
  };
  return { shown, listEvents };
}
