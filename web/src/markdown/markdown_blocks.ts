// Streaming text grows at its end, and parsing a long message again on every append is
// what makes a busy page slow. Split at the blank lines where Markdown itself starts
// afresh, each block parses and draws on its own, and only the block still growing is
// parsed again. Wherever a block could reach into another one, the text stays whole.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// A definition can be used anywhere in the text, a footnote is drawn at its end, and a
// display formula may hold blank lines: such texts are parsed whole.
const WHOLE_TEXT_ONLY = /^ {0,3}\[[^\]]*\]:|\[\^|^ {0,3}\$\$/m;
// A block that starts like one of these may continue what stands above it (a list, a
// quote, indented code or a paragraph of a list item).
const CONTINUES = /^(?:[ \t]|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|>)/;
const BLANK = /^[ \t]*$/;

function closesFence(line: string, opening: string): boolean {
  const match = FENCE.exec(line);
  return match !== null && match[1]![0] === opening[0] && match[1]!.length >= opening.length && BLANK.test(line.slice(match[0].length));
}

/** The text cut into blocks that parse the same alone as together; one block when unsure. */
export function splitMarkdownBlocks(text: string): string[] {
  return WHOLE_TEXT_ONLY.test(text) ? [text] : blankLineBlocks(text).map((block) => block.text);
}

/** A block of the text, and where it starts in the text. */
type Block = { text: string; start: number };

// The text cut at every blank line after which nothing continues the block above it.
function blankLineBlocks(text: string): Block[] {
  const lines = text.split('\n');
  const blocks: Block[] = [];
  let start = 0;
  let startOffset = 0;
  let fence: string | null = null;
  // Where the line at `index` starts in the text.
  let offset = 0;
  for (let index = 0; index < lines.length; offset += lines[index]!.length + 1, index += 1) {
    const line = lines[index]!;
    if (fence !== null) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const opening = FENCE.exec(line);
    if (opening) {
      fence = opening[1]!;
      continue;
    }
    if (!BLANK.test(line)) continue;
    let next = index + 1;
    let nextOffset = offset + line.length + 1;
    while (next < lines.length && BLANK.test(lines[next]!)) {
      nextOffset += lines[next]!.length + 1;
      next += 1;
    }
    if (next >= lines.length || CONTINUES.test(lines[next]!)) continue;
    if (blocks.length > 0 || index > start) blocks.push({ text: lines.slice(start, index).join('\n'), start: startOffset });
    start = next;
    startOffset = nextOffset;
    offset = nextOffset - lines[next - 1]!.length - 1;
    index = next - 1;
  }
  blocks.push({ text: lines.slice(start).join('\n'), start: startOffset });
  return blocks.filter((block, at) => at === blocks.length - 1 || !BLANK.test(block.text));
}

/**
 * A piece of a message drawn on its own: Markdown (`continues` when it starts at a line
 * break inside a block, so that it reads on from the piece above), a fenced block too long
 * for the parser drawn as code, or a text that cannot be cut and is too long to parse.
 */
export type MarkdownPiece =
  | { kind: 'markdown'; text: string; continues: boolean }
  | { kind: 'code'; code: string; language: string }
  | { kind: 'text'; text: string };

// A line that may not start a piece: it could continue what stands above it (indented,
// blank, a setext heading's underline), or the row of a table.
const SETEXT_UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const STARTS_INDENTED = /^[ \t]/;

function mayStartPiece(previous: string, line: string): boolean {
  if (BLANK.test(line) || STARTS_INDENTED.test(line) || SETEXT_UNDERLINE.test(line)) return false;
  return !(previous.includes('|') && line.includes('|'));
}

// The language of a fenced block, as the Markdown renderer reads it from the info string.
const FENCE_LANGUAGE = /^ {0,3}(?:`{3,}|~{3,})[ \t]*([A-Za-z0-9_-]+)(?:\s|$)/;

// The pieces of one block: cut at line breaks once a piece holds `size` characters, with a
// fenced block past the parser's reach taken out as code.
function cutBlock(block: string, size: number, out: MarkdownPiece[]) {
  const lines = block.split('\n');
  let piece: string[] = [];
  let length = 0;
  let continues = false;
  const flush = (next: boolean) => {
    if (piece.length > 0) out.push({ kind: 'markdown', text: piece.join('\n'), continues });
    piece = [];
    length = 0;
    continues = next;
  };
  for (let index = 0; index < lines.length; index += 1) {
    const line = lines[index]!;
    const opening = FENCE.exec(line);
    if (opening) {
      let end = index + 1;
      while (end < lines.length && !closesFence(lines[end]!, opening[1]!)) end += 1;
      const fence = lines.slice(index, end + 1);
      const fenceLength = fence.reduce((sum, text) => sum + text.length + 1, 0);
      if (fenceLength > size * 4) {
        flush(false);
        out.push({ kind: 'code', code: lines.slice(index + 1, end).join('\n'), language: FENCE_LANGUAGE.exec(line)?.[1] ?? 'text' });
      } else {
        if (length >= size && index > 0) flush(true);
        piece.push(...fence);
        length += fenceLength;
      }
      index = end;
      continue;
    }
    if (length >= size && mayStartPiece(lines[index - 1] ?? '', line)) flush(true);
    piece.push(line);
    length += line.length + 1;
  }
  flush(false);
}

/**
 * A place where the cutting can be taken up again as the text grows: for every text that
 * starts with the text up to `at`, the pieces are the first `piece` pieces of this one,
 * then the pieces of the rest from `at` cut on its own (`markdownPiecesResumable`).
 */
export type PieceResume = { piece: number; at: number };

// The pieces of the text, with the places where the cutting can be taken up again: the
// start of a block (its first line whole) whose first piece no later text can join to the
// piece above it, that piece being long enough, or no Markdown.
function cutPieces(text: string, size: number): { pieces: MarkdownPiece[]; resumes: PieceResume[] } {
  const pieces: MarkdownPiece[] = [];
  const resumes: PieceResume[] = [];
  for (const block of blankLineBlocks(text)) {
    const cut: MarkdownPiece[] = [];
    if (block.text.length <= size) cut.push({ kind: 'markdown', text: block.text, continues: false });
    else cutBlock(block.text, size, cut);
    cut.forEach((piece, index) => {
      const last = pieces[pieces.length - 1];
      const lastTakesMore = last?.kind === 'markdown' && last.text.length < size;
      if (piece.kind === 'markdown' && piece.text.length > size * 4) {
        pieces.push({ kind: 'text', text: piece.text });
      } else if (piece.kind === 'markdown' && lastTakesMore && !piece.continues) {
        pieces[pieces.length - 1] = { ...last, text: `${last.text}\n\n${piece.text}` };
        return;
      } else {
        pieces.push(piece);
      }
      if (index === 0 && last !== undefined && !lastTakesMore && text.includes('\n', block.start)) {
        resumes.push({ piece: pieces.length - 1, at: block.start });
      }
    });
  }
  return { pieces, resumes };
}

/**
 * The message cut into pieces that are parsed and drawn on their own: blocks split at blank
 * lines, longer ones cut at line breaks, shorter neighbours joined, each of about `size`
 * characters. A short text with definitions, footnotes or display formulas stays whole.
 */
export function markdownPieces(text: string, size: number, wholeUpTo: number): MarkdownPiece[] {
  if (text.length <= wholeUpTo && WHOLE_TEXT_ONLY.test(text)) return [{ kind: 'markdown', text, continues: false }];
  return cutPieces(text, size).pieces;
}

/**
 * `markdownPieces` of a text too long to be kept whole (or of the rest of one, from a place
 * where its cutting is taken up again), with the places from which its cutting can be
 * taken up again as the text grows.
 */
export function markdownPiecesResumable(text: string, size: number): { pieces: MarkdownPiece[]; resumes: PieceResume[] } {
  return cutPieces(text, size);
}
