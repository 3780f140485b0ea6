// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { markdownPieces } from '../../src/markdown/markdown_blocks';
import { protectMath, protectMathSettled } from '../../src/markdown/protect_math';
import { streamedPieces, type StreamedPieces } from '../../src/markdown/streamed_pieces';

// Fragments of Markdown and of what the preparation rewrites, so that random texts keep
// meeting fences, code spans, math delimiters, money, lists, quotes, tables and blank lines
// at every place a delta may cut them.
const FRAGMENTS = [
  '\n', '\n\n', '\n\n\n', '# Heading\n', '- item\n', '* star\n', '  nested\n', '1. one\n', '2) two\n', '> quote\n', '```\n',
  '````\n', '~~~\n', '```js\n', '`', '``', '```', 'a `span` b', 'cost $5 and $6', '$$', '$', '\\[', '\\]', '\\(', '\\)', '\\',
  '| a | b |\n', '|---|---|\n', 'word ', 'a longer paragraph of plain text ', '===\n', '---\n', '[x]: /url\n', '[^1]', '    indented\n',
  '\t', ' ', 'x',
];

const text = fc.array(fc.constantFrom(...FRAGMENTS), { maxLength: 160, size: 'large' }).map((parts) => parts.join(''));
// Only what the preparation looks at, so that its rarer turns come up often.
const PREPARED = ['`', '``', '```\n', '$', '$$', '\\[', '\\]', '\\(', '\\)', '\\', '\n', '\n\n', 'a', ' '];
const preparedText = fc.array(fc.constantFrom(...PREPARED), { maxLength: 60, size: 'large' }).map((parts) => parts.join(''));
// Only what the cutting looks at: line starts that may continue a block, fences, tables.
const CUT = ['\n', '\n\n', '1', '.', ')', ' ', '-', '*', '>', '|', '```', '~~~', '#', '=', 'a', 'a long line of words '];
const cutText = fc.array(fc.constantFrom(...CUT), { maxLength: 80, size: 'large' }).map((parts) => parts.join(''));
// Where the text is cut into deltas: offsets, sorted, as the server's appends arrive.
const cuts = fc.array(fc.nat(), { maxLength: 40 });

function deltas(whole: string, at: number[]): string[] {
  const points = [...new Set(at.map((offset) => offset % (whole.length + 1)))].sort((a, b) => a - b);
  return [...points, whole.length].map((end) => whole.slice(0, end));
}

describe('pieces of a streamed message', () => {
  it('are the pieces of the whole text at every delta, however the text is cut', () => {
    fc.assert(
      fc.property(text, cuts, fc.constantFrom(16, 40, 120), (whole, at, size) => {
        let previous: StreamedPieces | undefined;
        for (const shown of deltas(whole, at)) {
          previous = streamedPieces(previous, shown, size, 2 * size);
          expect(previous.pieces).toEqual(markdownPieces(protectMath(shown), size, 2 * size));
        }
      }),
      { numRuns: 400 },
    );
  });

  it('are the pieces of the whole text when it streams in letter by letter', () => {
    fc.assert(
      fc.property(fc.oneof(cutText, preparedText), fc.constantFrom(8, 16, 40), (whole, size) => {
        let previous: StreamedPieces | undefined;
        for (let end = 0; end <= whole.length; end += 1) {
          const shown = whole.slice(0, end);
          previous = streamedPieces(previous, shown, size, 2 * size);
          expect(previous.pieces).toEqual(markdownPieces(protectMath(shown), size, 2 * size));
        }
      }),
      { numRuns: 600 },
    );
  });

  it('prepare the text as the whole preparation does, from each settled point on', () => {
    fc.assert(
      fc.property(fc.oneof(text, preparedText), fc.oneof(text, preparedText), (start, more) => {
        const { prepared, settled } = protectMathSettled(start);
        expect(prepared).toBe(protectMath(start));
        const grown = start + more;
        for (const [offset, preparedOffset] of settled) {
          expect(prepared.slice(0, preparedOffset) + protectMath(grown.slice(offset))).toBe(protectMath(grown));
        }
      }),
      { numRuns: 2000 },
    );
  });

  it('are prepared and cut again only from the last block that later text can change', () => {
    // Sections of one length, so that pieces keep starting at the same kind of block: a
    // fenced block, here.
    const section = (index: number) =>
      `The step ${String(index).padStart(3, '0')} costs $5, see \`step()\`.\n\n\`\`\`ts\nstep(${String(index).padStart(3, '0')});\n\`\`\`\n\n`;
    let streamed = '';
    let previous: StreamedPieces | undefined;
    let lag = 0;
    for (let index = 0; index < 400; index += 1) {
      streamed += section(index);
      previous = streamedPieces(previous, streamed, 256, 512);
      lag = Math.max(lag, streamed.length - previous.resumeAt);
    }
    // What is taken up again is the last piece or two (pieces of about 256 characters),
    // never the whole answer of some 28,000.
    expect(lag).toBeLessThan(4 * 256);
    const grown = streamedPieces(previous, `${streamed}More text.`, 256, 512);
    expect(grown.pieces.slice(0, previous!.resumePieces)).toEqual(previous!.pieces.slice(0, previous!.resumePieces));
    grown.pieces.slice(0, previous!.resumePieces).forEach((piece, index) => expect(piece).toBe(previous!.pieces[index]));
  });
});
