import { useCallback, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

type Update<T> = (update: (current: T) => T) => void;

/**
 * State whose newest value event handlers can read at once through the returned
 * reference, before the page has redrawn. `update` draws the change at once;
 * `updateInFrame` draws it with the next frame, together with every other change
 * made until then: the server's patches arrive by the hundred a second, and the page
 * draws once a frame however many of them came meanwhile. (A page the browser does
 * not show draws no frames: its state keeps up, and it draws when it is shown.)
 *
 * `updateAlone` draws its change at once on what the page last drew, and leaves the
 * changes that wait for the next frame to that frame: a key typed while an answer
 * streams then draws the key, not the streamed text that came since the last frame.
 * Its change must not depend on those waiting changes, as it is applied both to the
 * newest value and to the drawn one.
 */
export function useLatestState<T>(initial: () => T): [T, Update<T>, RefObject<T>, Update<T>, Update<T>] {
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
      // Drawn in the frame itself. Left to React's next task, the frame's drawing could
      // still wait when a key comes, and React would draw it with the key.
      flushSync(() => setValue(ref.current));
    });
  }, []);
  // A function given to `setValue` is applied to the state React drew: the changes that
  // wait for the frame are not there yet, and the frame's own value already holds this one.
  const updateAlone = useCallback((change: (current: T) => T) => {
    const next = change(ref.current);
    if (Object.is(next, ref.current)) return;
    ref.current = next;
    setValue(change);
  }, []);
  return [value, update, ref, updateInFrame, updateAlone];
}
