import { afterEach, describe, expect, it, vi } from 'vitest';
import { MARKDOWN_BLOCK, MARKDOWN_LONGEST } from '../../src/controls/drawing_limits';
import { scanMarkdown, type MarkdownBlock } from '../../src/markdown/markdown_blocks';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { protectMath } from '../../src/markdown/protect_math';
import { LONG_TEST_MS } from './helpers/budgets';
import { drawnHtml, later, spans, wholeBlocks, wholeHtml } from './helpers/markdown_html';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

// The sizes lowered, so that texts of a few kilobytes take the ways of long ones: a block
// past 2 KB is read in parts of about 512 characters, and a block past 8 KB is not drawn as
// Markdown.
vi.mock('../../src/controls/drawing_limits', async (original) => ({
  ...(await original<typeof import('../../src/controls/drawing_limits')>()),
  MARKDOWN_BLOCK: 2_048,
  MARKDOWN_PIECE: 512,
  MARKDOWN_LONGEST: 8_192,
}));

afterEach(cleanup);

const lines = (count: number, line: (index: number) => string) => Array.from({ length: count }, (_, index) => line(index)).join('\n');
const notes = '[^n0]: Note zero.\n[^n1]: Note one with [the docs].\n\n[the docs]: https://example.com/docs';

// Lists, tables and quotes longer than the size parsed at once, each drawn in parts; what makes a
// part draw unlike the whole (its looseness, its number, its header) lies far from most parts.
const words = 'and a few words more';
const LONG_BLOCKS: Array<[string, string]> = [
  ['a tight bullet list', lines(120, (index) => `- item ${index} with *marks* and \`code\``)],
  ['a list made loose by one blank line far down', lines(120, (index) => `- item ${index} ${words}${index === 110 ? '\n' : ''}`)],
  ['a list made loose by one item of two paragraphs far down', lines(120, (index) => `- item ${index} ${words}${index === 110 ? '\n\n  second paragraph' : ''}`)],
  ['an ordered list that starts at 7', lines(120, (index) => `${index + 7}. item ${index} ${words}`)],
  ['an ordered list numbered 1. throughout, with a ) list after it', `${lines(120, () => `1. same number ${words}`)}\n1) other list`],
  ['nested lists', lines(70, (index) => `- outer ${index}\n  - inner ${index} ${words}\n    1. deep ${index}`)],
  ['items holding fences with blank lines', lines(90, (index) => `- item ${index}\n  \`\`\`ts\n  const x = ${index};\n\n  \`\`\``)],
  ['a task list', lines(120, (index) => `- [${index % 3 === 0 ? 'x' : ' '}] task ${index} ${words}`)],
  ['items with lazy continuation lines', lines(120, (index) => `- item ${index}\nlazy ${index} ${words}`)],
  ['items calling footnotes and reference links defined after the list', `${lines(100, (index) => `- see[^n${index % 2}] and [the docs] ${words}`)}\n\n${notes}`],
  ['a list with blocks before and after it', `# Title\n\nIntro.\n\n${lines(120, (index) => `* item ${index} ${words}`)}\n\n> after\n\n1. other`],
  ['a table with alignment', `| left | centre | right |\n| :--- | :---: | ---: |\n${lines(120, (index) => `| ${index} | **${index}** | \`${index}\` |`)}`],
  ['a table with rows without pipes, short and long', `a | b\n--|--\n${lines(150, (index) => (index % 3 === 0 ? `row ${index} ${words}` : index % 3 === 1 ? `| ${index} |` : `| ${index} | b | extra |`))}\n\nAfter.`],
  ['a table calling footnotes from its header and rows', `| a[^n0] | b |\n|---|---|\n${lines(120, (index) => `| ${index} | see[^n${index % 2}] ${words} |`)}\n\n${notes}`],
  ['a quote of many blocks, holding lists, a fence and a setext heading', `${lines(50, (index) => `> Paragraph ${index} ${words}\n> lazy line\n>\n> - item ${index}\n>   more\n>${index % 10 === 0 ? `\n> Heading ${index}\n> ---\n> \`\`\`\n> code\n>\n> \`\`\`` : ''}`)}\n\nAfter.`],
  ['a quote calling footnotes and links, defined inside it', `${lines(70, (index) => `> Block ${index} calls[^n${index % 2}] and [the docs] ${words}\n>`)}\n> [^n0]: Note zero.\n> [^n1]: Note one.\n> [the docs]: /docs`],
  ['a quote of definitions, each with the setext heading that refers to it', lines(70, (index) => `> [d${index}]: /x${index}\n> Heading [d${index}] ${words}\n> ===\n>`)],
  // The code on the line after the quote or list is read as it is only after them.
  ['a quote ending in code, with indented code on the line after it', `${lines(60, (index) => `> Paragraph ${index} ${words}\n>`)}\n>     quoted code\n    first code\n    second line\n\n    other code\n\nAfter.`],
  ['a list numbered from 100, with indented code after it and a blank line', `${lines(120, (index) => `${index + 100}. item ${index} ${words}`)}\n\n    code after[^n0]\n    more code\n\n${notes}`],
  ['a table ended by a heading', `| a | b |\n|---|---|\n${lines(130, (index) => `| ${index} | ${words} |`)}\n# Heading\n\ntext`],
];

// Blocks past the longest drawn as Markdown whose end a blank line does not make, each
// followed by what must be drawn as Markdown again.
const logLines = (count: number) => lines(count, (index) => `log line ${index} *with* marks`);
const AFTER_LONGEST = '## After the block\n\nSome **bold** text.\n\n- one\n- two';
const PAST_LONGEST: Array<[string, string]> = [
  ['HTML that a blank line ends', `<div class="log">\n${logLines(400)}\n</div>`],
  ['HTML inside a pre element, blank lines and all', `<pre>\n${logLines(200)}\n\n${logLines(200)}\n</pre> after it`],
  ['an HTML comment', `<!--\n${logLines(200)}\n\n${logLines(200)}\n-->`],
  ['an HTML processing instruction', `<?php\n${logLines(200)}\n\n${logLines(200)}\n?>`],
  ['an HTML declaration', `<!DOCTYPE\n${logLines(200)}\n\n${logLines(200)}\n>`],
  ['an HTML character data section', `<![CDATA[\n${logLines(200)}\n\n${logLines(200)}\n]]>`],
  ['a display formula', `$$\n${logLines(200)}\n\n${logLines(200)}\n$$`],
  ['a display formula closed by a longer fence', `  $$$ \n${logLines(200)}\n$$\n\n${logLines(200)}\n   $$$$  `],
  ['a display formula written with brackets', `\\[\n${logLines(400)}\n\\]`],
];

describe('Markdown lists, tables and quotes past the size parsed', () => {
  it.each(LONG_BLOCKS)('draws %s in parts, as the whole text does', async (_name, text) => {
    const scan = scanMarkdown(protectMath(text), undefined, { budget: Infinity });
    expect(text.length).toBeGreaterThan(MARKDOWN_BLOCK);
    const parted = scan.blocks.find((block) => 'parts' in block);
    expect(parted && 'parts' in parted && parted.parts.length).toBeGreaterThan(2);
    expect(spans(scan)).toEqual(wholeBlocks(protectMath(text)));
    const whole = wholeHtml(text);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.innerHTML === whole);
    expect(container.innerHTML).toBe(whole);
  });

  it('reads a long list in the same parts however many calls read it, and again only from its last part as it grows', () => {
    const text = lines(300, (index) => `${index + 1}. item ${index}${index % 100 === 0 ? `\n\n     more of ${index}` : ''}`);
    const once = scanMarkdown(text, undefined, { budget: Infinity });
    let scan = scanMarkdown(text, undefined, { budget: 1 });
    while (!scan.complete) scan = scanMarkdown(text, scan, { budget: 1 });
    expect(scan.blocks).toEqual(once.blocks);
    const list = once.blocks[0]!;
    expect(list).toMatchObject({ kind: 'list', ordered: true, first: 1, loose: true, start: 0, end: text.length });
    const more = '\n301. item 300';
    const grown = scanMarkdown(`${text}${more}`, once, { budget: 1 });
    expect(grown.complete).toBe(true);
    expect(grown.blocks[0]).toMatchObject({ kind: 'list', end: text.length + more.length });
    const parts = (grown.blocks[0] as Extract<MarkdownBlock, { kind: 'list' }>).parts;
    expect(parts.slice(0, -1)).toEqual((list as Extract<MarkdownBlock, { kind: 'list' }>).parts.slice(0, -1));
  });

  it('draws a long list, table and quote as the whole text does while they stream in, line by line', async () => {
    const text = [
      lines(70, (index) => `${index + 3}. item ${index} ${words}${index === 60 ? '\n' : ''}`),
      `| a | b |\n|:-|-:|\n${lines(80, (index) => `| ${index} | ${words} |`)}`,
      lines(70, (index) => `> quoted ${index} ${words}\n>`),
    ].join('\n\n');
    const all = text.split('\n');
    const { container, rerender } = render(<MarkdownMessage scheme={TEST_PALETTE}>{''}</MarkdownMessage>);
    for (let count = 1; count <= all.length; count += 4) {
      const prefix = all.slice(0, count).join('\n');
      rerender(<MarkdownMessage scheme={TEST_PALETTE}>{prefix}</MarkdownMessage>);
      const whole = wholeHtml(prefix);
      await later(() => drawnHtml(container) === whole);
      expect(drawnHtml(container), JSON.stringify(prefix.slice(-80))).toBe(whole);
    }
    expect(scanMarkdown(text, undefined, { budget: Infinity }).blocks.map((block) => block.kind)).toEqual(['list', 'table', 'blockquote']);
  }, LONG_TEST_MS);

  it('draws an item past the size parsed on the page within its list, from the tree a worker made', async () => {
    const huge = `- huge item\n${lines(120, (index) => `  line ${index} of the **huge** item`)}`;
    const text = `${lines(120, (index) => `- item ${index} ${words}`)}\n${huge}\n- after it\n\nThe end.`;
    expect(huge.length).toBeGreaterThan(MARKDOWN_BLOCK);
    const scan = scanMarkdown(text, undefined, { budget: Infinity });
    expect(scan).toMatchObject({ aside: true, open: { at: text.indexOf('- huge item') } });
    const whole = wholeHtml(text);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.innerHTML === whole);
    expect(container.innerHTML).toBe(whole);
    expect(container.querySelectorAll('ul')).toHaveLength(1);
    expect(container.querySelectorAll('ul > li')).toHaveLength(122);
    expect(container.querySelectorAll('ul > li:nth-child(121) strong')).toHaveLength(120);
  });

  it('draws a block past the longest drawn as Markdown as a code block of its text, with a note, and the blocks around it as Markdown', async () => {
    const log = lines(400, (index) => `log line ${index} *with* marks`);
    expect(log.length).toBeGreaterThan(MARKDOWN_LONGEST);
    const text = `# Before\n\n${log}\n\nAfter **bold**.`;
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.querySelector('.markdown-longest') !== null && container.querySelector('strong') !== null);
    expect(container.querySelector('h1')?.textContent).toBe('Before');
    expect(container.querySelector('.markdown-longest .markdown-note')?.textContent).toContain('longer than');
    expect(container.querySelector('.markdown-longest code')?.textContent).toBe(log);
    expect(container.querySelector('p:last-child strong')?.textContent).toBe('bold');
    expect(container.querySelectorAll('em')).toHaveLength(0);
  });

  it.each(PAST_LONGEST)('ends %s past the longest drawn as Markdown where the whole parse does, and draws what follows as Markdown', async (_name, block) => {
    const text = `# Before\n\n${block}\n\n${AFTER_LONGEST}`;
    const prepared = protectMath(text);
    expect(prepared.length - AFTER_LONGEST.length).toBeGreaterThan(MARKDOWN_LONGEST);
    const read = scanMarkdown(prepared, undefined, { budget: Infinity, blockSize: MARKDOWN_LONGEST });
    expect(read.blocks.map((one) => one.kind)).toEqual(['markdown', 'text', 'markdown', 'markdown', 'markdown']);
    expect(spans(read)).toEqual(wholeBlocks(prepared));
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.querySelector('.markdown-longest') !== null && container.querySelector('li') !== null);
    const longest = container.querySelector('.markdown-longest')!;
    expect(longest.querySelector('code')?.textContent).toBe(prepared.slice(read.blocks[1]!.start, read.blocks[1]!.end));
    expect(longest.textContent).not.toContain('After the block');
    expect(container.querySelector('h2')?.textContent).toBe('After the block');
    expect(container.querySelector('p strong')?.textContent).toBe('bold');
    expect([...container.querySelectorAll('ul > li')].map((item) => item.textContent)).toEqual(['one', 'two']);
  });
});
