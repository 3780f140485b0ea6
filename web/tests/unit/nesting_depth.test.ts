// @vitest-environment node
import fc from 'fast-check';
import type { Node, Parent } from 'mdast';
import { describe, expect, it } from 'vitest';
import { MARKDOWN_DEPTH } from '../../src/controls/drawing_limits';
import { parseMarkdown } from '../../src/markdown/known_definitions';
import { deepStretch } from '../../src/markdown/nesting_depth';
import { MARKDOWN_CORPUS } from './helpers/markdown_corpus';

// The levels the parser itself nests a text: quotes, list items, emphasis, strikethrough and
// links within each other, strong and strikethrough counted as the two marks each is written with.
const LEVELS: Record<string, number> = { blockquote: 1, listItem: 1, emphasis: 1, strong: 2, delete: 2, link: 1 };
function parsedLevels(node: Node): number {
  const inner = Math.max(0, ...((node as Partial<Parent>).children ?? []).map(parsedLevels));
  return inner + (LEVELS[node.type] ?? 0);
}

const deep = (count: number, open: string, close = '') => `${open.repeat(count)}x${close.repeat(count)}`;
const over = MARKDOWN_DEPTH + 1;
const stairs = (count: number) => Array.from({ length: count }, (_, index) => `${'  '.repeat(index)}- item ${index}`).join('\n');
const intro = 'Intro with **bold** and a [link](u).\n\n';

// Texts nested one level past the bound, after a paragraph that is not: where the deep stretch begins.
const DEEP: Array<[string, string, number]> = [
  ['quotes', `${intro}${'>'.repeat(over)} x\n\nAfter.`, intro.length],
  ['quotes with blanks', `${intro}${'> '.repeat(over)}x`, intro.length],
  ['a list nested on one line', `${intro}${'- '.repeat(over)}x\n\nAfter.`, intro.length],
  ['ordered items and quotes in turn', `${intro}${'1. > '.repeat(Math.ceil(over / 2))}x`, intro.length],
  // Found on the line that opens one item too many.
  ['a list nested by its indentation', `${intro}${stairs(over)}`, intro.length + stairs(over - 1).length + 1],
  ['emphasis opened word by word and closed at once', `${intro}Intro. ${'*aaaa '.repeat(over)}x${'*'.repeat(over)} more text.`, intro.length],
  ['one run of stars around a word', `${intro}${deep(over, '*', '*')}`, intro.length],
  ['underscores', `${intro}${deep(over, '_a ', ' b_')}`, intro.length],
  ['strikethrough', `${intro}${deep(over, '~~a ', ' b~~')}`, intro.length],
  ['links within links', `${intro}${deep(over, '[', '](u)')}`, intro.length],
  ['images within images', `${intro}${deep(over, '![', '](u)')}`, intro.length],
  ['emphasis over many lines of a paragraph', `${intro}First line.\n${deep(over, '*a\n', '\nb*')}`, intro.length],
  ['emphasis within a list within quotes', `${intro}${'> '.repeat(10)}${'- '.repeat(10)}${deep(over - 20, '*a ', ' b*')}`, intro.length],
  ['emphasis in a list item after its first line', `${intro}- item\n\n  ${deep(over, '*a ', ' b*')}`, intro.length + '- item\n\n'.length],
  ['a deep quote after a fence', `${intro}\`\`\`\n${'>'.repeat(over)}\n\`\`\`\n\n${'>'.repeat(over)} x`, intro.length + `\`\`\`\n${'>'.repeat(over)}\n\`\`\`\n\n`.length],
];

// Texts as deep as the bound, or that hold marks which close nothing, look deep but nest no deeper.
const SHALLOW: Array<[string, string]> = [
  ['quotes as deep as the bound', `${'>'.repeat(MARKDOWN_DEPTH)} x`],
  ['emphasis as deep as the bound', deep(MARKDOWN_DEPTH, '*a ', ' b*')],
  ['a thematic break of spaced dashes', '- '.repeat(500)],
  ['a list item holding a thematic break of stars', `- ${'* '.repeat(500)}`],
  ['emphasis opened thousands of times and never closed', '*a '.repeat(5_000)],
  ['closings without openings', 'a* '.repeat(5_000)],
  ['emphasis of other marks than the ones that close', `${'*a '.repeat(500)}x${' b_'.repeat(500)}`],
  ['thousands of bold words in one paragraph', '**bold** word '.repeat(2_000)],
  ['pointers in a fenced code block', `\`\`\`c\n${'int *p = *q;\n'.repeat(500)}${'>'.repeat(100)}\n\`\`\``],
  ['a formula full of brackets', `$$\n${'\\left[ '.repeat(100)}x${' \\right]'.repeat(100)}\n$$`],
  ['escaped marks', deep(100, '\\*a ', ' b\\*')],
  ['strikethrough runs of three', deep(100, '~~~a ', ' b~~~')],
  ['many paragraphs of bold text', 'Some **bold** and *em*.\n\n'.repeat(2_000)],
  ['a long list of items, each with emphasis left open', Array.from({ length: 500 }, (_, index) => `- item ${index} *open`).join('\n')],
];

describe('how deep a text nests', () => {
  it.each(DEEP)('finds %s too deep from where the deep block begins', (_name, text, from) => {
    expect(deepStretch(text)).toBe(from);
    // What comes before the deep stretch is not deep.
    expect(deepStretch(text, 0, from)).toBe(-1);
  });

  it.each(SHALLOW)('does not find %s too deep', (_name, text) => {
    expect(deepStretch(text)).toBe(-1);
  });

  it('finds no text of the corpus too deep, alone or joined', () => {
    for (const text of MARKDOWN_CORPUS) expect(deepStretch(text), JSON.stringify(text)).toBe(-1);
    expect(deepStretch(MARKDOWN_CORPUS.join('\n'))).toBe(-1);
    expect(deepStretch(MARKDOWN_CORPUS.join('\n\n'))).toBe(-1);
  });

  it('reads only from its start to its end', () => {
    const text = `${'>'.repeat(over)} x\n\nAfter.\n\n${deep(over, '*a ', ' b*')}`;
    const after = text.indexOf('After.');
    expect(deepStretch(text)).toBe(0);
    expect(deepStretch(text, after)).toBe(text.indexOf('*a'));
    expect(deepStretch(text, after, text.indexOf('*a'))).toBe(-1);
  });

  it('counts as deep exactly the texts that the parser nests past the bound', () => {
    const link = (inner: string) => `[a ${inner} b](u)`;
    const wrapper = fc.constantFrom(
      (inner: string) => `> ${inner}`,
      (inner: string) => `- ${inner}`,
      (inner: string) => `1. ${inner}`,
      (inner: string) => `*a ${inner} b*`,
      (inner: string) => `**a ${inner} b**`,
      (inner: string) => `_a ${inner} b_`,
      (inner: string) => `~~a ${inner} b~~`,
      link,
      (inner: string) => `word ${inner} word`,
    );
    const limit = 8;
    // A link within a link is no link to the parser, but brackets within brackets count.
    const wrappers = fc.array(wrapper, { maxLength: 14 }).filter((all) => all.filter((wrap) => wrap === link).length <= 1);
    fc.assert(
      fc.property(wrappers, (all) => {
        // Wrapped from the inside out: the blocks first, then the marks within the line.
        const blocks = all.filter((wrap) => /^(?:>|-|1\.) /.test(wrap('')));
        const marks = all.filter((wrap) => !blocks.includes(wrap));
        const line = marks.reduce((inner, wrap) => wrap(inner), 'x');
        const text = blocks.reduce((inner, wrap) => wrap(inner), line);
        const levels = parsedLevels(parseMarkdown(text));
        expect(deepStretch(text, 0, text.length, limit) !== -1, `${JSON.stringify(text)} nests ${levels} deep`).toBe(levels > limit);
      }),
      { numRuns: 300 },
    );
  });
});
