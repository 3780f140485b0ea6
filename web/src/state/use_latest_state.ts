import { useCallback, useRef, useState, type RefObject } from 'react';

/**
 * State whose newest value event handlers can read at once through the returned
 * reference, before the page has redrawn. `update` draws the change at once;
 * `updateInFrame` draws it with the next frame, together with every other change
 * made until then: the server's patches arrive by the hundred a second, and the page
 * draws once a frame however many of them came meanwhile. (A page the browser does
 * not show draws no frames: its state keeps up, and it draws when it is shown.)
 */
export function useLatestState<T>(
  initial: () => T,
): [T, (update: (current: T) => T) => void, RefObject<T>, (update: (current: T) => T) => void] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const frameAsked = useRef(false);
  const update = useCallback((change: (current: T) => T) => {
    const next = change(ref.current);
    if (Object.is(next, ref.current)) return;
    ref.current = next;
    setValue(next);
  }, []);
  const updateInFrame = useCallback((change: (current: T) => T) => {
    const next = change(ref.current);
    if (Object.is(next, ref.current)) return;
    ref.current = next;
    if (frameAsked.current) return;
    frameAsked.current = true;
    requestAnimationFrame(() => {
      frameAsked.current = false;
      setValue(ref.current);
    });
  }, []);
  return [value, update, ref, updateInFrame];
}
