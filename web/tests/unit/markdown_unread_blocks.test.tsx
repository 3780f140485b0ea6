import { afterEach, describe, expect, it, vi } from 'vitest';
import { MARKDOWN_BLOCK, MARKDOWN_DEPTH, MARKDOWN_PIECE } from '../../src/controls/drawing_limits';
import { NESTED_TOO_DEEP } from '../../src/markdown/markdown_blocks';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import type { MarkdownWork } from '../../src/markdown/markdown_work';
import { later, readToEnd } from './helpers/markdown_html';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

// The worker's work, done a task later as the worker's answer comes, or failed for the kinds
// of work in `refused`, as when the worker fails on it or is given up for taking too long.
const refused = vi.hoisted(() => new Set<string>());
vi.mock('../../src/markdown/markdown_aside', async () => {
  const { doMarkdownWork } = await import('../../src/markdown/markdown_work');
  return {
    markdownAside: (work: MarkdownWork) =>
      new Promise((resolve, reject) =>
        setTimeout(() => (refused.has(work.kind) ? reject(new Error('The worker took longer than 2000 ms over it.')) : resolve(doMarkdownWork(work))), 0),
      ),
  };
});

afterEach(() => {
  cleanup();
  refused.clear();
});

const BEFORE = '# Before\n\nSome **bold** words.';
const AFTER = '## After\n\n- one\n- two';
const around = (block: string) => `${BEFORE}\n\n${block}\n\n${AFTER}`;

// Texts that took the parser minutes, overflowed its stack or drew a tree thousands deep.
const DEEP: Array<[string, string]> = [
  ['64 KB of emphasis opened word by word and closed at once', `Intro.${'*aaaaaaaaaaaaa '.repeat(4_000)}x${'*'.repeat(4_000)} more text.`],
  ['12 KB of strong emphasis nested 3,000 deep', `${'**'.repeat(3_000)}x${'**'.repeat(3_000)}`],
  ['30 KB of quotes nested 15,000 deep', `${'> '.repeat(15_000)}quoted`],
  ['30 KB of a list nested 15,000 deep', `${'- '.repeat(15_000)}x`],
  // Short enough for its message to be parsed whole, without reading its blocks first.
  ['4 KB of strong emphasis nested 1,000 deep', `${'**'.repeat(1_000)}x${'**'.repeat(1_000)}`],
];

// What a message drew around the block drawn as its text: the blocks before and after it, as Markdown.
function expectDrawnAround(container: HTMLElement, block: string, note: string) {
  const unread = container.querySelectorAll('.markdown-unread');
  expect(unread).toHaveLength(1);
  expect(unread[0]!.querySelector('.markdown-note')?.textContent).toBe(note);
  // A long text is drawn in pieces, each standing for the line break before it.
  const withoutBreaks = (text: string | null | undefined) => text?.replaceAll('\n', '');
  expect(withoutBreaks(unread[0]!.querySelector('code')?.textContent)).toBe(withoutBreaks(block));
  expect(container.querySelector('h1')?.textContent).toBe('Before');
  expect(container.querySelector('p > strong')?.textContent).toBe('bold');
  expect(container.querySelector('h2')?.textContent).toBe('After');
  expect([...container.querySelectorAll('ul > li')].map((item) => item.textContent)).toEqual(['one', 'two']);
}

const DEEP_NOTE = `This block nests more than ${MARKDOWN_DEPTH} levels deep, so its text is shown as it was written.`;
const FAILED_NOTE = 'This block could not be read as Markdown, so its text is shown as it was written.';

describe('Markdown blocks that nest too deep to parse', () => {
  it.each(DEEP)('reads %s as one block of its text between the blocks around it', (_name, block) => {
    const text = around(block);
    const at = text.indexOf(block);
    const { blocks } = readToEnd(text);
    expect(blocks.map((one) => one.kind)).toEqual(['markdown', 'markdown', 'text', 'markdown', 'markdown']);
    expect(blocks[2]).toEqual({ kind: 'text', start: at, end: at + block.length, type: NESTED_TOO_DEEP });
  });

  it.each(DEEP)('draws %s as its text, with a note, and the blocks around it as Markdown', async (_name, block) => {
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{around(block)}</MarkdownMessage>);
    await later(() => container.querySelector('.markdown-unread') !== null && container.querySelector('li') !== null);
    expectDrawnAround(container, block, DEEP_NOTE);
  });

  it('parses a short message whole again once it no longer nests too deep', async () => {
    const deep = around(DEEP.at(-1)![1]);
    expect(deep.length).toBeLessThanOrEqual(MARKDOWN_PIECE);
    const { container, rerender } = render(<MarkdownMessage scheme={TEST_PALETTE}>{deep}</MarkdownMessage>);
    await later(() => container.querySelector('.markdown-unread') !== null);
    expect(container.querySelector('.markdown-unread')).not.toBeNull();
    rerender(<MarkdownMessage scheme={TEST_PALETTE}>{around('Only **bold** here.')}</MarkdownMessage>);
    expect(container.querySelector('.markdown-unread')).toBeNull();
    expect(container.querySelectorAll('strong')).toHaveLength(2);
  });
});

describe('Markdown that the worker fails on', () => {
  // A paragraph longer than the page parses, which only the worker reads and parses.
  const long = Array.from({ length: 600 }, (_, index) => `line ${index} of a **long** paragraph`).join('\n');

  it.each([
    ['reading its blocks', 'scan'],
    ['making its tree', 'tree'],
  ])('draws a block as its text, with a note, when the worker fails at %s, and the blocks around it as Markdown', async (_name, kind) => {
    expect(long.length).toBeGreaterThan(MARKDOWN_BLOCK);
    refused.add(kind);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{around(long)}</MarkdownMessage>);
    await later(() => container.querySelector('.markdown-unread') !== null && container.querySelector('li') !== null);
    expectDrawnAround(container, long, FAILED_NOTE);
  });

  it('draws a message whose footnotes the worker failed to find in a long block', async () => {
    refused.add('syntax');
    const text = `${BEFORE}\n\n${long} with a note[^1].\n\n${AFTER}\n\n[^1]: The note.`;
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    await later(() => container.querySelector('li') !== null && container.querySelectorAll('strong').length > 1);
    expect(container.querySelectorAll('p > strong')).toHaveLength(601);
    expect(container.querySelector('h2')?.textContent).toBe('After');
    expect(container.querySelector('.markdown-unread')).toBeNull();
  });
});
