// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { MARKDOWN_BLOCK } from '../../src/controls/drawing_limits';
import { scanMarkdown, type MarkdownScan } from '../../src/markdown/markdown_blocks';
import { groupPieces, piecesOf, PIECE_GROUP, type Group, type Pieces } from '../../src/markdown/markdown_message';
import { protectMath, protectMathSettled } from '../../src/markdown/protect_math';
import { streamedPreparation, type StreamedPreparation } from '../../src/markdown/streamed_preparation';
import { LONG_TEST_MS } from './helpers/budgets';

// The pieces made smaller, so that a text of some tens of kilobytes is cut into as many pieces
// and groups as a long answer is.
vi.mock('../../src/controls/drawing_limits', async (original) => ({
  ...(await original<typeof import('../../src/controls/drawing_limits')>()),
  MARKDOWN_PIECE: 512,
}));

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
// Where the text is cut into deltas: offsets, sorted, as the server's appends arrive.
const cuts = fc.array(fc.nat(), { maxLength: 40 });

function deltas(whole: string, at: number[]): string[] {
  const points = [...new Set(at.map((offset) => offset % (whole.length + 1)))].sort((a, b) => a - b);
  return [...points, whole.length].map((end) => whole.slice(0, end));
}

describe('preparation of a streamed message', () => {
  it('is the preparation of the whole text at every delta, however the text is cut', () => {
    fc.assert(
      fc.property(fc.oneof(text, preparedText), cuts, (whole, at) => {
        let previous: StreamedPreparation | undefined;
        for (const shown of deltas(whole, at)) {
          previous = streamedPreparation(previous, shown);
          expect(previous.prepared).toBe(protectMath(shown));
          if (previous.unchanged) expect(previous.prepared).toBe(shown);
        }
      }),
      { numRuns: 600 },
    );
  });

  it('hands on the text itself at every delta while the preparation changes nothing in it, and stops once it does', () => {
    // Without money or math signs, nothing is rewritten: the text read is the text given,
    // not a copy of it made at each delta.
    const plain = fc
      .array(fc.constantFrom(...FRAGMENTS.filter((fragment) => !/[$\\]/.test(fragment))), { maxLength: 160, size: 'large' })
      .map((parts) => parts.join(''));
    fc.assert(
      fc.property(plain, cuts, fc.boolean(), (whole, at, told) => {
        let previous: StreamedPreparation | undefined;
        for (const shown of deltas(whole, at)) {
          previous = streamedPreparation(previous, shown, told && previous !== undefined);
          expect(previous.unchanged).toBe(true);
          expect(previous.prepared).toBe(shown);
        }
        // A sign of money (rewritten but in code, which the text may have left open) ends it,
        // and it stays ended once the text goes on past the sign.
        const money = `${whole}\n\ncost $5\n\n`;
        const after = streamedPreparation(previous, money, true);
        expect(after).toMatchObject({ unchanged: protectMath(money) === money, prepared: protectMath(money) });
        const more = `${money}more text\n\nand more\n`;
        expect(streamedPreparation(after, more, true)).toMatchObject({ unchanged: protectMath(more) === more, prepared: protectMath(more) });
      }),
      { numRuns: 300 },
    );
  });

  it('is the preparation of the whole text when it streams in letter by letter, or is replaced', () => {
    fc.assert(
      fc.property(preparedText, text, (whole, other) => {
        let previous: StreamedPreparation | undefined;
        for (let end = 0; end <= whole.length; end += 1) {
          const shown = whole.slice(0, end);
          previous = streamedPreparation(previous, shown);
          expect(previous.prepared).toBe(protectMath(shown));
        }
        // A text that does not go on from the last one (a message edited) is prepared afresh.
        expect(streamedPreparation(previous, other).prepared).toBe(protectMath(other));
      }),
      { numRuns: 600 },
    );
  });

  it('known to grow, prepares and scans each delta as the whole text, and says when the prepared text went on from the one before', () => {
    fc.assert(
      fc.property(fc.oneof(text, preparedText), cuts, (whole, at) => {
        let previous: StreamedPreparation | undefined;
        let scan: MarkdownScan | undefined;
        let lineage: object | undefined;
        for (const shown of deltas(whole, at)) {
          const before = previous;
          // Told that the text grew, nothing is compared with the text before.
          previous = streamedPreparation(before, shown, before !== undefined);
          expect(previous.prepared).toBe(protectMath(shown));
          const goesOn = before !== undefined && previous.prepared.startsWith(before.prepared);
          // It may not know (a text prepared afresh), but never says so wrongly.
          if (previous.extendsPrevious) expect(goesOn).toBe(true);
          do scan = scanMarkdown(previous.prepared, scan, { window: 64, grown: previous.extendsPrevious });
          while (!scan.complete);
          // The text read whole, in one window.
          expect(scan.blocks).toEqual(scanMarkdown(previous.prepared, undefined, { budget: Infinity, window: MARKDOWN_BLOCK }).blocks);
          // A scan that went on from the one before keeps its lineage; one that could not starts another.
          if (lineage !== undefined && scan.lineage === lineage) expect(goesOn).toBe(true);
          lineage = scan.lineage;
        }
      }),
      { numRuns: 600 },
    );
  }, LONG_TEST_MS);

  it('goes on from the preparation before when the text grew past what was final', () => {
    const section = (index: number) => `The step ${index} costs $5 and \\(x_${index}\\).\n\n`;
    let streamed = '';
    let previous: StreamedPreparation | undefined;
    let went = 0;
    for (let index = 0; index < 50; index += 1) {
      streamed += section(index);
      previous = streamedPreparation(previous, streamed, previous !== undefined);
      if (previous.extendsPrevious) went += 1;
    }
    expect(previous!.prepared).toBe(protectMath(streamed));
    expect(went).toBe(49);
  });

  it('prepares the text as the whole preparation does, from each settled point on', () => {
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

  it('is prepared again only from the last block that later text can change', () => {
    const section = (index: number) =>
      `The step ${String(index).padStart(3, '0')} costs $5, see \`step()\` and \\(x_${index}\\).\n\n\`\`\`ts\nstep(${index});\n\`\`\`\n\n`;
    let streamed = '';
    let previous: StreamedPreparation | undefined;
    let lag = 0;
    for (let index = 0; index < 420; index += 1) {
      // Each section arrives in three deltas, the first of them ending inside its math.
      const next = section(index);
      for (const end of [next.indexOf('x_') + 1, next.indexOf('```'), next.length]) {
        const shown = streamed + next.slice(0, end);
        previous = streamedPreparation(previous, shown);
        lag = Math.max(lag, shown.length - previous.resumeAt);
      }
      streamed += next;
    }
    expect(previous!.prepared).toBe(protectMath(streamed));
    // What is prepared again is the last section or two (each under 100 characters), never
    // the whole answer of some 36,000.
    expect(lag).toBeLessThan(200);
  });
});

describe('preparation of a long text drawn for the first time', () => {
  // Texts of the fragments above repeated into some kilobytes, prepared some tens of characters a call.
  const longText = fc.array(fc.constantFrom(...FRAGMENTS), { minLength: 20, maxLength: 400, size: 'large' }).map((parts) => parts.join(''));
  const atOnce = fc.integer({ min: 8, max: 200 });

  it('prepares a stretch per call, each the preparation of the text up to where it stops, until one reaches the end', () => {
    fc.assert(
      fc.property(longText, atOnce, fc.boolean(), (whole, limit, told) => {
        const longestLine = Math.max(...whole.split('\n').map((line) => line.length));
        let previous: StreamedPreparation | undefined;
        let calls = 0;
        // Each call that stops short goes further than the one before: a call per character at most.
        do {
          const from = previous?.resumeAt ?? 0;
          // How far the last call went past where its preparation was final.
          const open = previous === undefined ? 0 : previous.text.length - previous.resumeAt;
          const step = streamedPreparation(previous, whole, told && previous !== undefined, limit);
          expect(step.prepared).toBe(protectMath(step.text));
          expect(whole.startsWith(step.text)).toBe(true);
          // About `limit` characters past the last final point, or twice the stretch before
          // when that one found none, to the end of a line.
          expect(step.text.length - from).toBeLessThanOrEqual(Math.max(limit, 2 * open) + longestLine + 1);
          if (!step.whole) expect(step.text.length).toBeGreaterThan(previous?.text.length ?? 0);
          previous = step;
          calls += 1;
        } while (!previous.whole && calls <= whole.length);
        expect(previous.whole).toBe(true);
        expect(previous.text).toBe(whole);
        expect(previous.prepared).toBe(protectMath(whole));
        if (whole.length > limit + longestLine + 1) expect(calls).toBeGreaterThan(1);
        // Done, the text grows as it streams: prepared at once from its last final point.
        const grown = `${whole}more text\n\n`;
        const streamed = streamedPreparation(previous, grown, true, limit);
        expect(streamed).toMatchObject({ whole: true, prepared: protectMath(grown) });
      }),
      { numRuns: 300 },
    );
  }, LONG_TEST_MS);

  it('starts again on a text that does not go on from the stretch prepared', () => {
    fc.assert(
      fc.property(longText, longText, atOnce, (first, other, limit) => {
        fc.pre(first.length > limit * 2 && !other.startsWith(first.slice(0, limit * 2)));
        const begun = streamedPreparation(undefined, first, false, limit);
        expect(begun.whole).toBe(false);
        let step = streamedPreparation(begun, other, false, limit);
        for (let calls = 0; !step.whole && calls <= other.length; calls += 1) step = streamedPreparation(step, other, true, limit);
        expect(step).toMatchObject({ whole: true, prepared: protectMath(other) });
      }),
      { numRuns: 300 },
    );
  });
});

describe('pieces of a streamed message in groups', () => {
  it('looks at the blocks read again at each delta, not at every block of the text before them', () => {
    const section = (index: number) => `## Step ${index}\n\nThe step ${index} has **marks** and \`code\`.\n\n`;
    let text = '';
    let scan: MarkdownScan | undefined;
    let pieced: Pieces | undefined;
    let most = 0;
    for (let index = 0; index < 600; index += 1) {
      text += section(index);
      do scan = scanMarkdown(text, scan, { grown: true });
      while (!scan.complete);
      // Every element of the block list that the pieces look at is counted.
      let looked = 0;
      const counted = new Proxy(scan.blocks, {
        get: (blocks, key, receiver) => {
          if (typeof key === 'string' && /^\d+$/.test(key)) looked += 1;
          return Reflect.get(blocks, key, receiver);
        },
      });
      pieced = piecesOf(counted, pieced);
      if (index >= 100) most = Math.max(most, looked);
    }
    expect(scan!.blocks.length).toBe(1_200);
    expect(pieced!.pieces).toEqual(piecesOf(scan!.blocks).pieces);
    // The last blocks read again and a search among those kept: tens, not the 1,200 blocks.
    expect(most).toBeLessThan(60);
  });

  it('keeps every group before the last as the same object while the text grows, and none of a text that changed', () => {
    const section = (index: number) => `## Step ${index}\n\nThe step ${index} is a paragraph of some length, with **marks** and \`code\`.\n\n- one\n- two\n\n`;
    let text = '';
    let scan: MarkdownScan | undefined;
    let pieced: Pieces | undefined;
    let groups: Group[] = [];
    let kept = 0;
    for (let index = 0; index < 420; index += 1) {
      text += section(index);
      // A delta that ends mid-line now and then, as the server's do.
      const shown = index % 7 === 0 ? text.slice(0, -20) : text;
      do scan = scanMarkdown(shown, scan);
      while (!scan.complete);
      pieced = piecesOf(scan.blocks, pieced);
      // Kept pieces are the pieces of the text as it now is.
      if (index % 13 === 0) expect(pieced.pieces).toEqual(piecesOf(scan.blocks).pieces);
      const next = groupPieces(pieced.pieces, shown, groups);
      for (const [at, group] of next.entries()) {
        if (group === groups[at]) kept += 1;
        else expect(at).toBeGreaterThanOrEqual(groups.length - 1);
      }
      groups = next;
    }
    // The groups hold the pieces of the whole text with their texts, in order, PIECE_GROUP
    // pieces to a group but the last.
    const { pieces } = piecesOf(scan!.blocks);
    expect(pieced!.pieces).toEqual(pieces);
    expect(groups.flatMap((group) => group.pieces)).toEqual(pieces);
    expect(groups.flatMap((group) => group.texts)).toEqual(pieces.map((piece) => text.slice(piece.start, piece.end)));
    expect(groups.slice(0, -1).every((group) => group.pieces.length === PIECE_GROUP)).toBe(true);
    expect(groups.length).toBeGreaterThan(2);
    expect(kept).toBeGreaterThan(200);
    // Another text of the same shape has its pieces at the same places: they are its own.
    const other = text.replaceAll('Step', 'Stop');
    const otherScan = scanMarkdown(other, scan, { budget: Infinity });
    const replaced = groupPieces(piecesOf(otherScan.blocks, pieced).pieces, other, groups);
    expect(replaced.some((group, at) => group === groups[at])).toBe(false);
    expect(replaced.flatMap((group) => group.texts)).toEqual(pieces.map((piece) => other.slice(piece.start, piece.end)));
  });
});
