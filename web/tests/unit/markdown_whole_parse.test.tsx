import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { MARKDOWN_BLOCK } from '../../src/controls/drawing_limits';
import { parseMarkdown } from '../../src/markdown/known_definitions';
import { markdownContext, type ContextAside } from '../../src/markdown/markdown_context';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { protectMath } from '../../src/markdown/protect_math';
import { MARKDOWN_CORPUS } from './helpers/markdown_corpus';
import { drawnHtml, readToEnd, shownText, visibleText, wholeHtml } from './helpers/markdown_html';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

afterEach(cleanup);

// Texts whose single blocks are longer than what the page parses at once, from just past
// that size to a megabyte, alone and among the CommonMark and GFM examples. The mark that
// each long block repeats, `**warning**`, never stands in what the whole text draws: seen
// on the page, it is the text as written.
const MARK = '**warning**';
const logLine = (index: number) => `log line ${index}: ${MARK} in \`module_${index}\``;
const lines = (characters: number, line: (index: number) => string) => {
  const out: string[] = [];
  for (let index = 0, length = 0; length < characters; index += 1) {
    out.push(line(index));
    length += out.at(-1)!.length + 1;
  }
  return out.join('\n');
};
const code = lines(20_000, (index) => `    const value${index} = compute(${index}); // step ${index}`);
const corpus = MARKDOWN_CORPUS.join('\n\n');
const corpusHalf = Math.floor(MARKDOWN_CORPUS.length / 2);

const TEXTS: Array<[string, string]> = [
  ['a paragraph of 17 KB between blocks', `# Before\n\n${lines(17_000, logLine)}\n\n- after\n- it`],
  ['a quote of 16.5 KB of log lines', `Intro.\n\n${lines(16_500, (index) => `> ${logLine(index)}`)}\n\nAfter.`],
  ['a list item holding a 300-line code block, with items around it', `- first item\n- an item with code:\n\n  \`\`\`ts\n${code.replaceAll('    ', '  ')}\n  \`\`\`\n\n  ${logLine(0)}\n- last item\n\nThe end.`],
  ['a raw HTML block of 20 KB, then Markdown', `<div>\n${lines(20_000, logLine)}\n</div>\n\n## After the HTML\n\n${logLine(1).replace(MARK, '*fine*')}`],
  // Mostly comments, which the typesetter passes over: a long formula of few signs.
  ['a display formula of 20 KB, then Markdown', `$$\nx_1 + y_1\n${lines(20_000, (index) => `% ${logLine(index)}`)}\n$$\n\n## After the formula\n\nText.`],
  ['a table whose row is 20 KB', `| a | b |\n| - | - |\n| ${lines(20_000, logLine).replaceAll('\n', ' ')} | end |\n| x | y |\n\nAfter.`],
  ['an indented code block of 20 KB after a paragraph and a blank line', `Intro.\n\n${code}\n\nAfter **bold**.`],
  ['a setext heading of 17 KB', `${lines(17_000, logLine)}\n===\n\nAfter.`],
  ['a long paragraph that calls a footnote and links defined below it', `${lines(20_000, (index) => (index % 100 === 0 ? `${logLine(index)} see[^n] and [the docs]` : logLine(index)))}\n\n[^n]: The note.\n\n[the docs]: https://example.com/docs`],
  ['a footnote of 20 KB called from above', `A call[^long].\n\n[^long]: ${lines(20_000, (index) => `    ${logLine(index)}`).trimStart()}\n\nAfter.`],
  ['the CommonMark examples with a 64 KB paragraph among them', `${MARKDOWN_CORPUS.slice(0, corpusHalf).join('\n\n')}\n\n${lines(64_000, logLine)}\n\n${MARKDOWN_CORPUS.slice(corpusHalf).join('\n\n')}`],
  ['the CommonMark examples touching, with a long quote and a long item after them', `${MARKDOWN_CORPUS.join('\n')}\n\n${lines(18_000, (index) => `> ${logLine(index)}`)}\n\n- ${lines(18_000, (index) => `  ${logLine(index)}`).trimStart()}\n\n${corpus}`],
  ['a log of 200 KB with one mark in its middle, its lines laid out in pieces', lines(200_000, (index) => (index === 3_000 ? logLine(index) : `plain log line ${index} of the run`))],
  ['a paragraph of 256 KB', lines(256_000, (index) => (index % 20 === 0 ? logLine(index) : `plain log line ${index}`))],
  ['a paragraph of 1 MB with a mark now and then', `${lines(1_000_000, (index) => (index % 400 === 0 ? logLine(index) : `plain log line ${index} of the run`))}\n\nAfter.`],
];

// Lets the page's later tasks run until the message draws `wanted`, or until it has had
// its chances; after each task that changed the drawing it must not show the long blocks'
// text as written. A drawing of a megabyte is read only when a task changed it.
async function drawnAfterTasks(container: HTMLElement, wanted: string, name: string): Promise<string> {
  // Raw HTML is drawn as its text: there the whole text shows the mark too.
  const markDrawn = visibleText(wanted).includes(MARK);
  let changed = true;
  const watcher = new MutationObserver(() => (changed = true));
  watcher.observe(container, { subtree: true, childList: true, characterData: true, attributes: true });
  let drawn = '';
  try {
    for (let task = 0; task < 2_000; task += 1) {
      if (watcher.takeRecords().length > 0) changed = true;
      if (changed) {
        changed = false;
        if (!markDrawn) expect(shownText(container).includes(MARK), `${name}: the text as written after ${task} tasks`).toBe(false);
        drawn = drawnHtml(container);
        if (drawn === wanted) break;
      }
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    }
  } finally {
    watcher.disconnect();
  }
  return drawn === wanted ? drawn : drawnHtml(container);
}

describe('texts with long blocks', () => {
  it('reads the footnote calls of a block too long to parse on the page from a tree made elsewhere', () => {
    const [, text] = TEXTS.find(([name]) => name.includes('calls a footnote'))!;
    const scan = readToEnd(protectMath(text));
    const asked = markdownContext(scan, false);
    expect('stretches' in asked && asked.stretches.map((stretch) => stretch.source.length)).toEqual([expect.any(Number)]);
    const [stretch] = (asked as ContextAside).stretches;
    expect(stretch!.source.length).toBeGreaterThan(MARKDOWN_BLOCK);
    const context = markdownContext(scan, false, (wanted, known) => (wanted.offset === stretch!.offset ? parseMarkdown(wanted.source, known) : undefined));
    const calls = text.split('see[^n]').length - 1;
    expect(calls).toBeGreaterThan(1);
    expect('footnoteCalls' in context && [...context.footnoteCalls.values()]).toEqual(Array.from({ length: calls }, (_, index) => ({ counter: 1, reuse: index + 1 })));
  });

  // A cap for a test that hangs: a megabyte is parsed several times over (whole, and as the
  // page and its worker read it), which takes minutes on a machine loaded by other builds.
  it.each(TEXTS)('draws %s as the whole text does, and never as written', async (name, text) => {
    expect(text.length).toBeGreaterThan(MARKDOWN_BLOCK);
    const whole = wholeHtml(text);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    expect(await drawnAfterTasks(container, whole, name)).toBe(whole);
    if (name.includes('in pieces')) expect(container.querySelectorAll('p > .text-piece').length).toBeGreaterThan(5);
  }, 300_000);
});
