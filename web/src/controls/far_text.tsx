import { useMemo, type CSSProperties, type RefObject } from 'react';
import { useFarTextTurn } from './far_text_turns';
import { estimatedLines } from './text_pieces';

type FarTextProps = {
  /** What the element stands for, as its text: what the browser's search finds. */
  text: string;
  /** The room it holds, in pixels: the height of its drawing when it was last drawn. */
  height?: number;
  /** Given the element, for one that watches it. */
  elementRef?: RefObject<HTMLDivElement | null>;
};

/**
 * What stands for a drawing away from the view: an element as tall as the drawing (or as
 * its text would be, about, before it was ever drawn) that holds the text, hidden until the
 * browser's search finds something in it (`hidden="until-found"`). The text is never shown:
 * the search tells the element's owner before it reveals it (near_view.ts), and the owner
 * draws in its place before the page is painted. Tens of megabytes of it go on the page a
 * few megabytes a task (far_text_turns.ts), each holding its room until its turn.
 */
export function FarText({ text, height, elementRef }: FarTextProps) {
  const shown = useFarTextTurn(text.length);
  const lines = useMemo(() => (height !== undefined && height > 0 ? 0 : estimatedLines(text)), [text, height]);
  const room = height !== undefined && height > 0 ? `${height}px` : `calc(${lines} * 1lh)`;
  return (
    <div
      // React writes `hidden` only as a flag; set at every drawing, so that nothing the
      // browser did to it outlasts one. Written only when it differs: a write makes the page
      // lay itself out again before the next look at it.
      ref={(element) => {
        if (element !== null && element.getAttribute('hidden') !== 'until-found') element.setAttribute('hidden', 'until-found');
        if (elementRef !== undefined) elementRef.current = element;
      }}
      className="far-text"
      style={{ '--far-room': room } as CSSProperties}
    >
      {shown ? text : ''}
    </div>
  );
}
