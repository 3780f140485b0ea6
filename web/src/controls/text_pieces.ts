import { TEXT_PIECE } from './drawing_limits';

export type TextPiece = {
  text: string;
  /** About how many lines the piece takes, for the room it holds before it is laid out. */
  lines: number;
};

// Characters that a line of text in a message column holds, about: a guess at the height of
// a piece not yet laid out, which the browser replaces with the real one once it draws it.
const LINE_CHARACTERS = 100;

/** Where to cut `text` at about `at`: there, or one before when that would split a surrogate pair. */
export function cutPoint(text: string, at: number): number {
  const code = text.charCodeAt(at - 1);
  return code >= 0xd800 && code <= 0xdbff ? at - 1 : at;
}

/**
 * Text cut into pieces of at most `size` characters: at the last line break of each piece
 * (the break itself becomes the boundary), and inside a line longer than that, at `size`
 * characters (never inside a surrogate pair).
 */
export function textPieces(text: string, size = TEXT_PIECE): TextPiece[] {
  const pieces: TextPiece[] = [];
  let start = 0;
  for (;;) {
    if (text.length - start <= size) {
      pieces.push(piece(text.slice(start)));
      return pieces;
    }
    const limit = start + size;
    // Searched within the piece only: from the end of the text back, the search would cross
    // every earlier piece of a text without line breaks.
    const lineBreak = start + text.slice(start, limit + 1).lastIndexOf('\n');
    if (lineBreak > start) {
      pieces.push(piece(text.slice(start, lineBreak)));
      start = lineBreak + 1;
    } else {
      const cut = cutPoint(text, limit);
      pieces.push(piece(text.slice(start, cut)));
      start = cut;
    }
  }
}

function piece(text: string): TextPiece {
  return { text, lines: estimatedLines(text) };
}

/** About how many lines a text takes in a message column, wrapped lines counted. */
export function estimatedLines(text: string): number {
  let lines = 1;
  let lineStart = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
    lines += Math.floor((at - lineStart) / LINE_CHARACTERS) + 1;
    lineStart = at + 1;
  }
  return lines + Math.floor((text.length - lineStart) / LINE_CHARACTERS);
}
