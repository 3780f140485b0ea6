import { useMemo, type CSSProperties } from 'react';
import { TEXT_PIECE } from './drawing_limits';
import { textPieces } from './text_pieces';

/**
 * A text drawn as it is, in the white-space rule of where it stands. Past a size it is drawn
 * in pieces of their own lines that the browser lays out only near the view (`text-piece`).
 */
export function LongText({ text }: { text: string }) {
  const pieces = useMemo(() => (text.length <= TEXT_PIECE ? null : textPieces(text)), [text]);
  if (pieces === null) return text;
  return pieces.map((piece, index) => (
    <span key={index} className="text-piece" style={{ '--piece-lines': piece.lines } as CSSProperties}>
      {piece.text}
    </span>
  ));
}
