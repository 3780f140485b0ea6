import { diffWordsWithSpace } from 'diff';

export type WordPiece = { text: string; changed: boolean };

/** The pieces of each side of a changed line: unchanged text, and what that side alone has. */
export function wordMarks(oldText: string, newText: string): { old: WordPiece[]; new: WordPiece[] } {
  const oldPieces: WordPiece[] = [];
  const newPieces: WordPiece[] = [];
  for (const part of diffWordsWithSpace(oldText, newText)) {
    if (part.added) newPieces.push({ text: part.value, changed: true });
    else if (part.removed) oldPieces.push({ text: part.value, changed: true });
    else {
      oldPieces.push({ text: part.value, changed: false });
      newPieces.push({ text: part.value, changed: false });
    }
  }
  return { old: oldPieces, new: newPieces };
}
