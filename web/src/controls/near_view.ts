import { useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { drawFound } from './found_match';

// A piece counts as near while it lies within one window height above or below the
// window, so that it is drawn before it scrolls into view.
const NEAR_MARGIN = '100% 0px';

type Watcher = (near: boolean, height: number) => void;

const watchers = new Map<Element, Watcher>();
let shared: IntersectionObserver | null | undefined;

// One observer serves every piece of the page; a browser without one draws everything.
function nearObserver(): IntersectionObserver | null {
  if (shared === undefined) {
    shared =
      typeof IntersectionObserver === 'undefined'
        ? null
        : new IntersectionObserver(
            (entries) => {
              for (const entry of entries) watchers.get(entry.target)?.(entry.isIntersecting, entry.boundingClientRect.height);
            },
            { rootMargin: NEAR_MARGIN },
          );
  }
  return shared;
}

// Whether the element is in the window now. Only what is in view is drawn before the first
// paint; the observer adds its neighbours a frame later, once the page has settled where it
// scrolls to. An element that is not drawn at all (in a hidden tab, say) is not in view.
function inViewNow(element: Element): boolean {
  if (element.getClientRects().length === 0) return false;
  const box = element.getBoundingClientRect();
  return box.bottom >= 0 && box.top <= window.innerHeight;
}

// Elements to be looked at before the first paint, read together once the drawing that made
// them is done: a drawing that makes a thousand pieces and looks at each in its own effect
// would lay the page out a thousand times, each piece's drawing undoing the layout the look
// before it made. Read in one pass, the page is laid out once for all of them.
const firstLooks = new Map<Element, Watcher>();

function lookBeforePaint(target: Element, update: Watcher): void {
  if (firstLooks.size === 0) queueMicrotask(takeFirstLooks);
  firstLooks.set(target, update);
}

// Runs after the drawing's task and before the page paints.
function takeFirstLooks(): void {
  const looks = [...firstLooks].filter(([target]) => inViewNow(target));
  firstLooks.clear();
  if (looks.length > 0) flushSync(() => looks.forEach(([, update]) => update(true, 0)));
}

export type NearView = {
  near: boolean;
  /** The element's height when it last went away from the view, in pixels. */
  leftHeight: number | undefined;
};

type NearViewOptions = {
  /** Once near, stays near (and is no longer watched). */
  keep?: boolean;
  /** What the first drawing assumes. */
  initial?: boolean;
  /**
   * Looks before the first paint (at the cost of a layout), so that a piece in view is never
   * shown in its far form for a frame; otherwise the observer tells, a frame later.
   */
  beforePaint?: boolean;
};

/** Whether the element lies near the view. */
export function useNearView(element: RefObject<Element | null>, { keep = false, initial = false, beforePaint = true }: NearViewOptions = {}): NearView {
  const [state, setState] = useState<NearView>(() => ({ near: initial || nearObserver() === null, leftHeight: undefined }));
  const settled = keep && state.near;
  useLayoutEffect(() => {
    const target = element.current;
    const observer = nearObserver();
    if (settled || target === null || observer === null) return undefined;
    const update = (near: boolean, height: number) =>
      setState((current) => (current.near === near ? current : { near, leftHeight: near ? current.leftHeight : height }));
    if (beforePaint) lookBeforePaint(target, update);
    watchers.set(target, update);
    observer.observe(target);
    // The browser's search found something in what stands for the element away from the
    // view (far_text.tsx), the element itself or a text inside it: it is drawn before the
    // search shows it.
    const found = (event: Event) => {
      if (event.target instanceof Element) drawFound(event.target, () => flushSync(() => update(true, 0)));
    };
    target.addEventListener('beforematch', found);
    return () => {
      observer.unobserve(target);
      watchers.delete(target);
      firstLooks.delete(target);
      target.removeEventListener('beforematch', found);
    };
  }, [element, settled, beforePaint]);
  return state;
}
