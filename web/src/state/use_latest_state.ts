import { useCallback, useRef, useState, type RefObject } from 'react';

/**
 * State whose newest value event handlers can read at once through the returned
 * reference, before the page has redrawn.
 */
export function useLatestState<T>(
  initial: () => T,
): [T, (update: (current: T) => T) => void, RefObject<T>] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const update = useCallback((change: (current: T) => T) => {
    const next = change(ref.current);
    if (Object.is(next, ref.current)) return;
    ref.current = next;
    setValue(next);
  }, []);
  return [value, update, ref];
}
