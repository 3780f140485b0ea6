import type { Code } from 'mdast';
import { afterEach, describe, expect, it } from 'vitest';
import { parseMarkdown } from '../../src/markdown/known_definitions';
import { MARKDOWN_BLOCK, MARKDOWN_PIECE } from '../../src/controls/drawing_limits';
import { asideRequest, goOnFromAside, readAside, SCAN_SLICE, scanMarkdown, type MarkdownScan } from '../../src/markdown/markdown_blocks';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { protectMath } from '../../src/markdown/protect_math';
import type { Image } from '../../src/documents/session_document';
import { LONG_TEST_MS } from './helpers/budgets';
import { MARKDOWN_CORPUS } from './helpers/markdown_corpus';
import { TEST_PALETTE } from './helpers/palette';
import { later, spans, splitHtml, wholeBlocks, wholeHtml } from './helpers/markdown_html';
import { cleanup, render } from './helpers/render';

afterEach(cleanup);

// A fixed shuffle, so that every construct of the corpus stands after many others.
function shuffled<T>(items: readonly T[], seed: number): T[] {
  const out = [...items];
  let state = seed;
  for (let index = out.length - 1; index > 0; index -= 1) {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    const other = state % (index + 1);
    [out[index], out[other]] = [out[other]!, out[index]!];
  }
  return out;
}

// The corpus joined four ways: in order and shuffled, with blank lines between the texts,
// and with single line breaks, where each text may continue, interrupt or absorb the one before.
const JOINED: Array<[string, string]> = [
  ['in order, apart', MARKDOWN_CORPUS.join('\n\n')],
  ['in order, touching', MARKDOWN_CORPUS.join('\n')],
  ['shuffled, apart', shuffled(MARKDOWN_CORPUS, 7).join('\n\n')],
  ['shuffled, touching', shuffled(MARKDOWN_CORPUS, 11).join('\n')],
];

const filler = (count: number) => Array.from({ length: count }, (_, index) => `Filler paragraph ${index} with a few words in it.`).join('\n\n');

// A block of lines made by `line` that reaches just short of the first 4,096 characters,
// then `first`, which passes them, and `rest`: a cut at the first line break past that size
// falls inside the structure that `first` opens.
function across(line: (index: number) => string, first: string, rest: string): string {
  const lines: string[] = [];
  let length = 0;
  for (let index = 0; length + line(index).length + 1 + first.length < 4_096; index += 1) {
    lines.push(line(index));
    length += line(index).length + 1;
  }
  while (length + first.length + 1 < 4_096) {
    lines.push(lines.at(-1)!);
    length += lines.at(-1)!.length + 1;
  }
  return [...lines, first, rest].join('\n');
}
const prose = (index: number) => `Line ${index} of a paragraph that goes on.`;
const quoted = (index: number) => `> Line ${index} of a quote.`;

// What the page showed wrong when long texts were cut at line breaks: each structure
// stands across the place where such a cut fell.
const CUT_CASES: Array<[string, string]> = [
  ['a fence inside a block quote', `${across(quoted, '> ```', '> code line\n>\n> more code\n> ```\n> after')}\n\n${filler(3)}`],
  ['bold whose text spans a line break', `${across(prose, 'Some **bold', 'text** and more.')}\n\n${filler(3)}`],
  ['a code span that spans a line break', `${across(prose, 'Some `code', 'span` and more.')}\n\n${filler(3)}`],
  ['a link whose text spans a line break', `${across(prose, 'Some [link', 'text](https://example.com) and more.')}\n\n${filler(3)}`],
  ['table rows without pipes', `${across((index) => `| ${index} | ${index * 2} |`, '| x | y |', 'no pipes row\n| 3 | 4 |')}\n\n${filler(3)}`.replace('| 0 | 0 |', '| a | b |\n| - | - |')],
  ['a lazy continuation line of a quote', `${across(quoted, '> quote', 'lazy line')}\n\n${filler(3)}`],
  ['a lazy continuation line of a list item', `${across((index) => `- item ${index}`, '- item', 'lazy item')}\n\n${filler(3)}`],
  ['a two-line setext heading', `${filler(3)}\n\n${across(prose, 'Heading text', 'on two lines\n============')}\n\n${filler(3)}`],
  ['nested lists', `${across((index) => (index % 2 ? `  - inner ${index}` : `- outer ${index}`), '  - b', '- c\n  - d')}\n\n${filler(3)}`],
  ['a footnote and a reference link defined far below', `Text with a note[^9] and [the docs][d9].\n\n${filler(250)}\n\n[^9]: The note text.\n\n[d9]: https://example.com/docs`],
  ['a false fence', `${filler(20)}\n\n\`\`\`x\`\`\`\n\n${filler(400)}`],
  [
    'footnotes called again, from footnotes, and with links defined elsewhere',
    `A[^a] b[^b] c[^a].\n\n${filler(150)}\n\nD[^b] e[^c].\n\n[^a]: Note a[^c].\n[^b]: Note b ![img](x.png)\n\n[^c]: Note c with [the docs].\n\n[the docs]: /docs\n[the docs]: /not-the-first`,
  ],
  ['a display formula holding blank lines', `${filler(90)}\n\n$$\nx = 1\n\ny = 2\n$$\n\n${filler(3)}`],
  // The quote's long line takes the blocks before it past the size of a piece, so that the
  // next piece would begin with the code, which the parser reads otherwise on that line.
  ['an indented code block on the line that ends a quote', `${filler(90)}\n\n>     ${'quoted code '.repeat(10)}\n    first code\n    second line\n\n    second code\n\n${filler(3)}`],
  ['rows on the line that ends a quote holding a table', `${filler(90)}\n\n> | a | b |\n> | - | - |\n> | ${'cell '.repeat(20)} | c |\n| x | y |\n| - | - |\n| z | w |\n\n${filler(3)}`],
  ['an indented code block after a list and a blank line', `${filler(90)}\n\n100. ${'item text '.repeat(10)}\n\n    code after\n    more code\n\n${filler(3)}`],
  ['list items numbered as written', `${across((index) => `${index + 3}. item`, '7. seven', '9. nine')}\n\n${filler(3)}`],
];

describe('Markdown blocks', () => {
  it('reads the top-level blocks of the whole parse, whatever the windows it parses', () => {
    for (const [name, text] of JOINED) {
      const whole = wholeBlocks(text);
      expect(whole.length, name).toBeGreaterThan(40);
      // A window of one line makes every line a place where the scan stops and goes on.
      for (const window of [1, 64, 4_096]) expect(spans(scanMarkdown(text, undefined, { window })), `${name}, window ${window}`).toEqual(whole);
      // Read in many calls, each parsing one window.
      let scan = scanMarkdown(text, undefined, { budget: 1, window: 256 });
      let calls = 1;
      while (!scan.complete) {
        scan = scanMarkdown(text, scan, { budget: 1, window: 256 });
        calls += 1;
      }
      expect(calls, name).toBeGreaterThan(1);
      expect(spans(scan), name).toEqual(whole);
    }
  }, LONG_TEST_MS);

  it('reads a growing text again only from the block before its last, line by line and within lines', () => {
    const text = shuffled(MARKDOWN_CORPUS, 3).slice(0, 50).join('\n');
    let scan: MarkdownScan | undefined;
    for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) {
      const prefix = text.slice(0, at + 1);
      scan = scanMarkdown(prefix, scan, { window: 64 });
      expect(spans(scan), JSON.stringify(prefix.slice(-80))).toEqual(wholeBlocks(prefix));
    }
    const short = shuffled(MARKDOWN_CORPUS, 5).slice(0, 20).join('\n');
    scan = undefined;
    for (let end = 7; end < short.length + 7; end += 7) {
      const prefix = short.slice(0, end);
      scan = scanMarkdown(prefix, scan, { window: 32 });
      expect(spans(scan), JSON.stringify(prefix.slice(-80))).toEqual(wholeBlocks(prefix));
    }
  }, LONG_TEST_MS);

  it('reads a text that began blank from the start of its line, where the blank may be the indentation of code', () => {
    for (const [start, grown] of [
      [' ', '    indented\n``\n'],
      ['\n\n  ', '\n\n    code\n\ntext\n'],
      ['\t', '\tcode\n\n# Heading\n'],
    ] as const) {
      const scan = scanMarkdown(start, undefined, { window: 64 });
      expect(scan.blocks).toEqual([]);
      expect(spans(scanMarkdown(grown, scan, { window: 64 })), JSON.stringify(grown)).toEqual(wholeBlocks(grown));
    }
  });

  it('keeps the blocks of a grown text but the last two, and parses only those again', () => {
    const text = filler(1_000);
    const scan = scanMarkdown(text, undefined, { budget: Infinity });
    expect(scan.blocks).toHaveLength(1_000);
    const grown = scanMarkdown(`${text}\nmore of the last paragraph\n\n# A heading`, scan, { budget: 1 });
    expect(grown.complete).toBe(true);
    expect(grown.blocks).toHaveLength(1_001);
    expect(grown.blocks.slice(0, 998).every((block, index) => block === scan.blocks[index])).toBe(true);
    expect(grown.blocks.at(-2)).toEqual({ kind: 'markdown', start: scan.blocks.at(-1)!.start, end: text.length + 27 });
  });

  it.each(JOINED)('draws the corpus joined %s as the whole text does', (_name, text) => {
    expect(splitHtml(text)).toBe(wholeHtml(text));
  });

  // Blocks that the parser reads otherwise after the block before them, each where a piece
  // would otherwise begin: what would begin a list only at the start of a text is a heading
  // or a table there, and an indented definition is code when read alone.
  it.each([
    ['a heading after indented code', `${'    code line\n'.repeat(400)}2. two\n-\n\nAfter.`],
    ['a table after indented code and a blank line', `${'    code line\n'.repeat(400)}\n2. a | b\n--- | ---\n\nAfter.`],
    ['a table interrupting a paragraph', `${'word '.repeat(900)}\n2. a | b\n--- | ---\n\nAfter.`],
    ['a table after a definition', `[a]: /${'x'.repeat(4200)}\n2. a | b\n--- | ---\n\n[a]`],
    ['a heading after a definition', `[a]: /${'x'.repeat(4200)}\n- \nfoo\n---\n\n[a]`],
    ['an indented definition after a definition', `[a]: /${'x'.repeat(4200)}\n    [b]: /v\n\n[a] [b]`],
  ])('draws %s as the whole text does', (_name, text) => {
    expect(text.length).toBeGreaterThan(MARKDOWN_PIECE);
    expect(splitHtml(text)).toBe(wholeHtml(text));
  });

  it('reads a grown text that holds such blocks as a fresh scan does', () => {
    for (const [start, more] of [
      ['    code\n2. two\n-\n\nx', 'y'],
      ['p\n2. a | b\n--- | ---\n\nx', 'y'],
    ] as const) {
      let scan = scanMarkdown(start, undefined, { window: 64 });
      while (!scan.complete) scan = scanMarkdown(start, scan, { window: 64 });
      do scan = scanMarkdown(start + more, scan, { window: 64, grown: true });
      while (!scan.complete);
      expect(scan.blocks).toEqual(scanMarkdown(start + more, undefined, { budget: Infinity, window: 64 }).blocks);
    }
  });

  it.each(CUT_CASES)('draws %s as the whole text does', async (_name, text) => {
    expect(scanMarkdown(protectMath(text), undefined, { budget: Infinity }).blocks.length).toBeGreaterThan(3);
    const whole = wholeHtml(text);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    // A text longer than one task reads is drawn once it is read.
    await later(() => container.innerHTML === whole);
    expect(container.innerHTML).toBe(whole);
  });

  it('draws a footnote called far above its text once, at the end, with its number and its way back', () => {
    const html = splitHtml(CUT_CASES[9]![1]);
    const container = document.createElement('div');
    container.innerHTML = html;
    expect(container.querySelector('sup a[href="#user-content-fn-9"]')?.textContent).toBe('1');
    expect(container.querySelector('a[href="https://example.com/docs"]')?.textContent).toBe('the docs');
    expect(container.querySelectorAll('section.footnotes')).toHaveLength(1);
    expect(container.lastElementChild?.matches('section.footnotes')).toBe(true);
    expect(container.querySelector('section.footnotes li')?.textContent).toContain('The note text.');
    expect(container.textContent).not.toContain('[^9]');
    expect(container.textContent).not.toContain('[d9]');
  });

  it('draws a message as the whole text does while it streams in, line by line', () => {
    const head = `Intro with a call[^n] and [a link].\n\n${filler(100)}`;
    const text = `${head}\n\n${shuffled(MARKDOWN_CORPUS, 13).slice(0, 45).join('\n')}\n\n[^n]: The note.\n[a link]: /target`;
    expect(head.length).toBeGreaterThan(MARKDOWN_PIECE);
    const lines = text.split('\n');
    const { container, rerender } = render(<MarkdownMessage scheme={TEST_PALETTE}>{head}</MarkdownMessage>);
    for (let count = head.split('\n').length + 1; count <= lines.length; count += 4) {
      const prefix = lines.slice(0, count).join('\n');
      rerender(<MarkdownMessage scheme={TEST_PALETTE}>{prefix}</MarkdownMessage>);
      // React leaves an emptied style attribute in place when it updates an element.
      expect(container.innerHTML.replaceAll(' style=""', ''), JSON.stringify(prefix.slice(-80))).toBe(wholeHtml(prefix));
    }
  }, LONG_TEST_MS);

  it('draws attached images where a far block names them, and the others after the text', () => {
    const images: Image[] = [
      { name: 'shown.png', src: 'data:image/png;base64,AAAA' },
      { name: 'in note.png', src: 'data:image/png;base64,BBBB' },
      { name: 'extra.png', src: 'data:image/png;base64,CCCC' },
    ];
    const text = `${filler(120)}\n\nHere: ![a picture](shown.png) and a note[^p].\n\n${filler(3)}\n\n[^p]: ![in the note](<in note.png>)`;
    const html = splitHtml(text, images);
    expect(html).toBe(wholeHtml(text, images));
    expect(html).toContain('src="data:image/png;base64,AAAA"');
    expect(html.indexOf('BBBB')).toBeGreaterThan(html.indexOf('footnotes'));
    expect(html.lastIndexOf('CCCC')).toBeGreaterThan(html.indexOf('BBBB'));
  });
});

describe('Markdown blocks past the size parsed', () => {
  it('draws a long fenced code block as code, and the blocks around it as Markdown', async () => {
    const code = Array.from({ length: 3_000 }, (_, index) => `const value${index} = ${index}; // **not bold**`).join('\n');
    const text = `# Before\n\n\`\`\`ts\n${code}\n\`\`\`\n\nAfter **bold**.`;
    expect(text.length).toBeGreaterThan(MARKDOWN_BLOCK * 2);
    const scan = scanMarkdown(text, undefined, { budget: Infinity });
    expect(scan.blocks.map((block) => block.kind)).toEqual(['markdown', 'code', 'markdown']);
    expect(scan.blocks[1]).toMatchObject({ language: 'ts', code });
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.querySelector('h1') !== null);
    expect(container.querySelector('h1')?.textContent).toBe('Before');
    expect([...container.querySelectorAll('pre.language-typescript .code-line')].map((line) => line.textContent).join('\n')).toBe(code);
    expect(container.querySelector('p:last-child strong')?.textContent).toBe('bold');
  });

  it('reads a long fence still open, as it streams in, with the code the whole text has', () => {
    const code = Array.from({ length: 3_000 }, (_, index) => `const value${index} = ${index};`).join('\n');
    for (const end of ['', '\n', '\n\n', '\n  ', '\n\n\n']) {
      const text = `\`\`\`ts\n${code}${end}`;
      const block = scanMarkdown(text, undefined, { budget: Infinity }).blocks[0];
      expect(block?.kind, JSON.stringify(end)).toBe('code');
      expect(block && 'code' in block && block.code, JSON.stringify(end)).toBe((parseMarkdown(text).children[0] as Code).value);
    }
  });

  it('leaves a paragraph longer than it parses to a worker, and goes on from what that read with the blocks of the whole parse', async () => {
    const log = Array.from({ length: 2_000 }, (_, index) => `log line ${index} *with* marks`).join('\n');
    const text = `Intro.\n\n${log}\n\n- item after it\n- another\n\nEnd **bold**.`;
    let scan = scanMarkdown(text, undefined, { budget: Infinity });
    expect(scan).toMatchObject({ aside: true, complete: false, next: text.indexOf('log line 0') });
    const { base, text: sent, step } = asideRequest(scan);
    expect(text.slice(base)).toBe(sent);
    scan = goOnFromAside(scan, base, readAside(sent, step));
    while (!scan.complete) scan = scanMarkdown(text, scan, { budget: Infinity, grown: true });
    expect(spans(scan)).toEqual(wholeBlocks(text));
    expect(scan.blocks.every((block) => block.kind === 'markdown')).toBe(true);
    const whole = wholeHtml(text);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.innerHTML === whole);
    expect(container.innerHTML).toBe(whole);
    expect(container.querySelectorAll('em')).toHaveLength(2_000);
  });

  it('finds a growing long fence again without parsing it', () => {
    const log = Array.from({ length: 2_000 }, (_, index) => `log line ${index}`).join('\n');
    let text = `Intro.\n\n\`\`\`\n${log}`;
    let scan = scanMarkdown(text, undefined, { budget: Infinity });
    expect(scan.blocks.map((block) => block.kind)).toEqual(['markdown', 'code']);
    // Each growth is read within a budget of one character: no window is parsed for the code.
    for (const more of ['\nlog line 2000', ' and more', '\n\`\`\`\n\nAfter.']) {
      text += more;
      scan = scanMarkdown(text, scan, { budget: 1 });
      expect(scan.complete).toBe(true);
    }
    expect(scan.blocks.map((block) => block.kind)).toEqual(['markdown', 'code', 'markdown']);
    expect(spans(scan)).toEqual(wholeBlocks(text));
  });

  it('finds the end of a long text on one line without parsing it', () => {
    const line = 'word '.repeat(400_000);
    const scan = scanMarkdown(`${line}\n\n# Heading`, undefined, { budget: 1 });
    expect(scan.complete).toBe(true);
    expect(scan.blocks.map((block) => block.kind)).toEqual(['text', 'markdown']);
  });

  it('shows a text too long to read in one task as the room it takes, holding its text hidden for the browser\'s search, then as Markdown once read', async () => {
    // Just longer than one task reads, and parsed whole once more to compare.
    const text = Array.from({ length: 700 }, (_, index) => `## Step ${index}\n\n- item **${index}**`).join('\n\n');
    expect(text.length).toBeGreaterThan(SCAN_SLICE);
    const whole = wholeHtml(text);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    const standIn = container.querySelector('.far-text');
    expect([container.childElementCount, standIn?.getAttribute('hidden'), standIn?.textContent]).toEqual([1, 'until-found', text]);
    expect(container.querySelector('h2, strong, li')).toBeNull();
    await later(() => container.innerHTML === whole);
    expect(container.querySelectorAll('h2')).toHaveLength(700);
    expect(container.innerHTML).toBe(whole);
  });
});
