import { useState, type PointerEvent } from 'react';
import { keepsRowInPlace, type ListedSession } from './recent_sessions';

type DrawnList = { latest: readonly ListedSession[]; shown: readonly ListedSession[] };

/**
 * The listed sessions the page draws. A list that arrives while the pointer rests on a
 * row (a reload, a session gone) and that would move that row is held back until the
 * pointer leaves the list: a press lands on the row that was aimed at, not on the one a
 * reload slid under the pointer. `rowsOf` gives the rows a list is drawn as.
 */
export function useSteadyList(listed: readonly ListedSession[], rowsOf: (list: readonly ListedSession[]) => readonly ListedSession[]) {
  const [pointed, setPointed] = useState<string | null>(null);
  const [drawn, setDrawn] = useState<DrawnList>({ latest: listed, shown: listed });
  let shown = drawn.shown;
  if (drawn.latest !== listed) {
    const held = pointed !== null && !keepsRowInPlace(rowsOf(drawn.shown), rowsOf(listed), pointed);
    shown = held ? drawn.shown : listed;
    setDrawn({ latest: listed, shown });
  }
  const listEvents = {
    onPointerOver: (event: PointerEvent) => {
      const row = event.target instanceof Element ? event.target.closest('[data-session-id]') : null;
      const id = row?.getAttribute('data-session-id') ?? null;
      if (id !== null) setPointed(id);
    },
    onPointerLeave: () => {
      setPointed(null);
      setDrawn((list) => (list.shown === list.latest ? list : { latest: list.latest, shown: list.latest }));
    },
  };
  return { shown, listEvents };
}
