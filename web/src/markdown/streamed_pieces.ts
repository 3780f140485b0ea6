import { markdownPieces, markdownPiecesResumable, type MarkdownPiece } from './markdown_blocks';
import { protectMath, protectMathSettled } from './protect_math';

/**
 * The pieces of a message's text (prepared and cut as `markdownPieces` of `protectMath`
 * does), with the place from which they can be taken up again when the text grows: an
 * answer that streams in grows at its end, and each of its deltas is prepared and cut only
 * from the last block that later text could still change, not from its start.
 */
export type StreamedPieces = {
  text: string;
  pieces: readonly MarkdownPiece[];
  /** The offset in `text` up to which the pieces are final, however the text goes on. */
  resumeAt: number;
  /** How many of the pieces lie before that offset. */
  resumePieces: number;
  /** How long the prepared text is up to that offset. */
  preparedAt: number;
};

/** The pieces of `text`, taken up again from where `previous` (of an earlier text) left them when it can. */
export function streamedPieces(previous: StreamedPieces | undefined, text: string, size: number, wholeUpTo: number): StreamedPieces {
  if (previous?.text === text) return previous;
  // Kept only while the text still starts with what the pieces were final for.
  const kept = previous !== undefined && previous.resumeAt > 0 && text.startsWith(previous.text.slice(0, previous.resumeAt)) ? previous : undefined;
  const from = kept?.resumeAt ?? 0;
  const { prepared, settled } = protectMathSettled(text.slice(from));
  const preparedBefore = kept?.preparedAt ?? 0;
  if (preparedBefore + prepared.length <= wholeUpTo) {
    // A text this short may be parsed whole: it is cut afresh, which costs little.
    return { text, pieces: markdownPieces(protectMath(text), size, wholeUpTo), resumeAt: 0, resumePieces: 0, preparedAt: 0 };
  }
  const { pieces, resumes } = markdownPiecesResumable(prepared, size);
  const before = kept?.pieces.slice(0, kept.resumePieces) ?? [];
  const settledAt = new Map(settled.map(([offset, preparedOffset]) => [preparedOffset, offset]));
  let next: StreamedPieces = { text, pieces: before.concat(pieces), resumeAt: from, resumePieces: before.length, preparedAt: preparedBefore };
  for (const resume of resumes) {
    const offset = settledAt.get(resume.at);
    if (offset === undefined) continue;
    next = { ...next, resumeAt: from + offset, resumePieces: before.length + resume.piece, preparedAt: preparedBefore + resume.at };
  }
  return next;
}
