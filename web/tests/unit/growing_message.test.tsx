import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyJsonPatch, type PatchOperation } from '../../src/documents/apply_patch';
import { textGrowth } from '../../src/documents/text_growth';
import { SCAN_SLICE } from '../../src/markdown/markdown_blocks';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { LONG_TEST_MS } from './helpers/budgets';
import { wholeHtml } from './helpers/markdown_html';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

afterEach(cleanup);

// Each parse of Markdown, counted: the real parser does the drawing.
const parsed = vi.hoisted(() => ({ count: 0 }));
vi.mock('react-markdown', async (original) => {
  const actual = await original<typeof import('react-markdown')>();
  return {
    ...actual,
    default: (props: Parameters<typeof actual.default>[0]) => {
      parsed.count += 1;
      return actual.default(props);
    },
  };
});

const paragraphs = (from: number, to: number) =>
  Array.from({ length: to - from }, (_, index) => `Paragraph **p${from + index}** of the answer, with [a link][d] and \`code\`.\n\n`).join('');

// The tasks in which the message reads the rest of its text, run until it draws `done`.
async function readUntil(done: () => boolean) {
  for (let task = 0; task < 1_000 && !done(); task += 1) {
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  }
}

describe('a message that grows by more than one task reads', () => {
  it('keeps what it drew, the very elements, shows nothing of the new text until it is read, then draws it as the whole text', async () => {
    const start = `${paragraphs(0, 300)}[d]: https://example.com/docs\n\n`;
    const message = (text: string) => <MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>;
    const { container, rerender } = render(message(start));
    const startWhole = wholeHtml(start);
    await readUntil(() => container.innerHTML === startWhole);
    const first = container.querySelector('strong')!;
    expect(first.textContent).toBe('p0');
    expect(first.closest('a, p')!.querySelector('a')?.getAttribute('href')).toBe('https://example.com/docs');
    const drawnBefore = container.innerHTML;

    const end = 300 + Math.ceil((2 * SCAN_SLICE) / 60);
    const grown = start + paragraphs(300, end);
    rerender(message(grown));
    // Until the text added is read, the message is drawn as it was: none of the new text,
    // and nothing as written.
    expect(container.innerHTML).toBe(drawnBefore);
    expect(container.querySelector('strong')).toBe(first);
    expect(container.textContent).not.toContain('**');

    const whole = wholeHtml(grown);
    await readUntil(() => container.innerHTML === whole);
    expect(container.innerHTML).toBe(whole);
    expect(container.querySelector('strong')).toBe(first);
    expect(container.textContent).toContain(`Paragraph p${end - 1} of the answer`);
  }, LONG_TEST_MS);
});

describe('a message whose growth is read in one task', () => {
  it('draws a short growth in the task that read it, and a long one in the next task, never both the reading and drawing of a long one', async () => {
    const message = (text: string) => <MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>;
    const start = paragraphs(0, 200);
    const { container, rerender } = render(message(start));
    await readUntil(() => container.innerHTML === wholeHtml(start));

    const short = start + paragraphs(200, 210);
    rerender(message(short));
    expect(container.innerHTML).toBe(wholeHtml(short));

    const long = short + paragraphs(210, 290);
    expect(long.length - short.length).toBeGreaterThan(SCAN_SLICE / 4);
    expect(long.length - short.length).toBeLessThan(SCAN_SLICE / 2);
    rerender(message(long));
    // Read, not drawn yet: the message stands as it was.
    expect(container.innerHTML).toBe(wholeHtml(short));
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
    expect(container.innerHTML).toBe(wholeHtml(long));
  }, LONG_TEST_MS);
});

describe('a long message drawn again', () => {
  it('parses none of its blocks again for a new list of the same images, and all of them for other images', async () => {
    const text = paragraphs(0, 400);
    const message = (images: Array<{ name: string; src: string }>) => (
      <MarkdownMessage scheme={TEST_PALETTE} images={images}>
        {text}
      </MarkdownMessage>
    );
    const { container, rerender } = render(message([{ name: 'a.png', src: 'data:image/png;base64,AA' }]));
    await readUntil(() => container.querySelectorAll('strong').length === 400);
    const drawn = parsed.count;
    expect(container.querySelectorAll('strong')).toHaveLength(400);
    // A document taken again: the same images in a new list.
    rerender(message([{ name: 'a.png', src: 'data:image/png;base64,AA' }]));
    expect(parsed.count).toBe(drawn);
    rerender(message([{ name: 'b.png', src: 'data:image/png;base64,AB' }]));
    expect(parsed.count - drawn).toBeGreaterThan(1);
  });
});

describe('a message whose text the patches grow', () => {
  it('is drawn as its whole text at every patch, and after its text is replaced, as the new text', async () => {
    type Doc = { messages: Array<{ id: string; text: string }> };
    let doc: Doc = { messages: [{ id: 'm', text: '' }] };
    const message = () => (
      <MarkdownMessage scheme={TEST_PALETTE} growth={textGrowth(doc.messages[0]!, 'text')}>
        {doc.messages[0]!.text}
      </MarkdownMessage>
    );
    const patch = (operation: PatchOperation) => {
      doc = applyJsonPatch(doc, [operation]) as Doc;
    };
    const whole = () => wholeHtml(doc.messages[0]!.text);
    const { container, rerender } = render(message());
    const answer = `${paragraphs(0, 120)}Costs $5 and $6, \\(x\\) inline.\n\n- one\n- two\n\n${paragraphs(120, 160)}[d]: https://example.com/docs\n`;
    for (let at = 0; at < answer.length; at += 977) {
      patch({ op: 'append', path: '/messages/0/text', value: answer.slice(at, at + 977) });
      rerender(message());
      const drawn = whole();
      await readUntil(() => container.innerHTML === drawn);
      expect(container.innerHTML).toBe(drawn);
    }
    expect(container.querySelector('a')?.getAttribute('href')).toBe('https://example.com/docs');
    // Replaced by a longer text that differs near its start, then grown again: a new growth.
    patch({ op: 'replace', path: '/messages/0/text', value: `${paragraphs(0, 3)}Paragraph **changed** of the answer.\n\n${paragraphs(4, 200)}` });
    rerender(message());
    const replaced = whole();
    await readUntil(() => container.innerHTML === replaced);
    patch({ op: 'append', path: '/messages/0/text', value: 'Then *more*.\n' });
    rerender(message());
    const grown = whole();
    await readUntil(() => container.innerHTML === grown);
    expect(container.innerHTML).toBe(whole());
    expect(container.textContent).not.toContain('p3 ');
    expect(container.querySelector('em')?.textContent).toBe('more');
  }, LONG_TEST_MS);
});
