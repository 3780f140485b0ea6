import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { useFarTextTurn } from './far_text_turns';
import { drawFound } from './found_match';
import { estimatedLines } from './text_pieces';

type FarTextProps = {
  /** What the element stands for, as its text: what the browser's search finds. */
  text: string;
  /** The room it holds, in pixels: the height of its drawing when it was last drawn. */
  height?: number;
  /** Given the element, for one that watches it. */
  elementRef?: RefObject<HTMLDivElement | null>;
  /**
   * The drawing it stands for is being made (read in slices, or parsed in a worker), and
   * takes its place once made: found by the browser's search meanwhile, it stands anew.
   */
  drawing?: boolean;
};

/**
 * What stands for a drawing away from the view, or not made yet: an element as tall as the
 * drawing (or as its text would be, about, before it was ever drawn) that holds the text,
 * hidden until the browser's search finds something in it (`hidden="until-found"`). The
 * text is never shown: the search tells the element's owner before it reveals it
 * (near_view.ts), and the owner draws in its place before the page is painted. A drawing
 * still being made cannot take its place at once: the element is then made again, hidden,
 * and the browser, whose match went with the element it revealed, looks for it again in
 * the next frame, and again, until it finds it drawn, where it shows it. Tens of megabytes
 * of such texts go on the page a few megabytes a task (far_text_turns.ts), each holding its
 * room until its turn.
 */
export function FarText({ text, height, elementRef, drawing = false }: FarTextProps) {
  const shown = useFarTextTurn(text.length);
  const lines = useMemo(() => (height !== undefined && height > 0 ? 0 : estimatedLines(text)), [text, height]);
  const room = height !== undefined && height > 0 ? `${height}px` : `calc(${lines} * 1lh)`;
  const own = useRef<HTMLDivElement | null>(null);
  const [stand, setStand] = useState(0);
  useLayoutEffect(() => {
    const element = own.current;
    if (!drawing || element === null) return undefined;
    const again = () => drawFound(element, () => flushSync(() => setStand((count) => count + 1)));
    element.addEventListener('beforematch', again);
    return () => element.removeEventListener('beforematch', again);
  }, [drawing, stand]);
  return (
    <div
      key={stand}
      // React writes `hidden` only as a flag; set at every drawing, so that nothing the
      // browser did to it outlasts one. Written only when it differs: a write makes the page
      // lay itself out again before the next look at it.
      ref={(element) => {
        if (element !== null && element.getAttribute('hidden') !== 'until-found') element.setAttribute('hidden', 'until-found');
        own.current = element;
        if (elementRef !== undefined) elementRef.current = element;
      }}
      className="far-text"
      data-drawing={drawing ? '' : undefined}
      style={{ '--far-room': room } as CSSProperties}
    >
      {shown ? text : ''}
    </div>
  );
}
