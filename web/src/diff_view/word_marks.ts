import { diffWordsWithSpace } from 'diff';
import { WORD_MARK_EDITS } from '../controls/drawing_limits';

export type WordPiece = { text: string; changed: boolean };

/**
 * The pieces of each side of a changed line: unchanged text, and what that side alone has.
 * None for a line changed in more places than are worth marking (the comparison's work
 * grows with the changes times the length).
 */
export function wordMarks(oldText: string, newText: string): { old: WordPiece[]; new: WordPiece[] } | null {
  const parts = diffWordsWithSpace(oldText, newText, { maxEditLength: WORD_MARK_EDITS });
  if (parts === undefined) return null;
  const oldPieces: WordPiece[] = [];
  const newPieces: WordPiece[] = [];
  for (const part of parts) {
    if (part.added) newPieces.push({ text: part.value, changed: true });
    else if (part.removed) oldPieces.push({ text: part.value, changed: true });
    else {
      oldPieces.push({ text: part.value, changed: false });
      newPieces.push({ text: part.value, changed: false });
    }
  }
  return { old: oldPieces, new: newPieces };
}
