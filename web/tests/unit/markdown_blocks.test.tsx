import { afterEach, describe, expect, it } from 'vitest';
import { splitMarkdownBlocks } from '../../src/markdown/markdown_blocks';
import { MarkdownBlock, MarkdownMessage } from '../../src/markdown/markdown_message';
import { protectMath } from '../../src/markdown/protect_math';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

afterEach(cleanup);

const wholeHtml = (text: string) =>
  render(<MarkdownBlock text={protectMath(text)} images={undefined} scheme={TEST_PALETTE} />).container.innerHTML;
const splitHtml = (text: string) => render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>).container.innerHTML;

// Texts whose blocks could be misread when cut apart; each must draw exactly as the whole text does.
const SAMPLES: Array<[string, string]> = [
  ['paragraphs around a fence with blank lines inside', 'One.\n\n```ts\nconst a = 1;\n\n\nconst b = 2;\n```\n\nTwo.\n\nThree.'],
  ['a loose list', '- one\n\n- two\n\n- three\n\nAfter.'],
  ['a list item with a second paragraph', '1. first\n\n   more of the first\n\n2. second\n\nAfter.'],
  ['ordered lists broken by text', '1. a\n\nText.\n\n2. b'],
  ['a quote with two paragraphs', '> one\n\n> two\n\nAfter.'],
  ['indented code with a blank line', 'Para.\n\n    code one\n\n    code two\n\nAfter.'],
  ['a table, a heading and a rule', 'Intro.\n\n| a | b |\n| - | - |\n| 1 | 2 |\n\n# Title\n\n---\n\nEnd.'],
  ['a fence never closed', 'Start.\n\n~~~\nopen\n\nstill code\n\n$5'],
  ['a fence of four backticks holding three', '````\n```\n\nnot closed by three\n```\n````\n\nAfter.'],
  ['display and inline formulas', 'Where \\[x^2\n\ny\\] holds and \\(z\\) too.\n\nNext.'],
  ['a footnote', 'Text[^1].\n\nMore.\n\n[^1]: The note.'],
  ['a reference link', 'See [it][ref].\n\nMore.\n\n[ref]: https://example.com'],
  ['raw HTML', '<div>\n\nhello\n\n</div>\n\nAfter.'],
  ['a paragraph continued lazily', '> quote\ncontinued\n\nNext.'],
  ['blank lines at both ends', '\n\n\nMiddle.\n\n\n'],
  ['trailing spaces on blank lines', 'One.\n  \n\t\nTwo.'],
];

describe('Markdown blocks', () => {
  it.each(SAMPLES)('%s draw as the whole text does', (_name, text) => {
    expect(splitHtml(text)).toBe(wholeHtml(text));
  });

  it('cuts streaming prose and code into blocks, and keeps texts with definitions or display formulas whole', () => {
    expect(splitMarkdownBlocks('Intro.\n\n```ts\nx\n\ny\n```\n\nStreaming: w1 w2')).toEqual(['Intro.', '```ts\nx\n\ny\n```', 'Streaming: w1 w2']);
    expect(splitMarkdownBlocks('- a\n\n- b\n\nEnd.')).toEqual(['- a\n\n- b', 'End.']);
    expect(splitMarkdownBlocks('One.\n\n[ref]: /x')).toEqual(['One.\n\n[ref]: /x']);
    expect(splitMarkdownBlocks('One.\n\n$$\nx\n\ny\n$$')).toEqual(['One.\n\n$$\nx\n\ny\n$$']);
    expect(splitMarkdownBlocks('')).toEqual(['']);
  });
});
