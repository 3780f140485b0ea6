import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawFound } from '../../src/controls/found_match';
import { SCAN_SLICE } from '../../src/markdown/markdown_blocks';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

function element(html: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild as HTMLElement;
}

// Selects, as a browser that finds by selecting does, the `nth` occurrence (from 0) of `word`
// in the text of `hidden`.
function selectIn(hidden: Element, word: string, nth: number) {
  const text = hidden.firstChild as Text;
  let at = -1;
  for (let count = 0; count <= nth; count += 1) at = text.data.indexOf(word, at + 1);
  const range = document.createRange();
  range.setStart(text, at);
  range.setEnd(text, at + word.length);
  window.getSelection()!.removeAllRanges();
  window.getSelection()!.addRange(range);
}

// Where the selection stands: the text of the element around it, and the offset in its text node.
function selection() {
  const selected = window.getSelection()!;
  if (selected.rangeCount === 0) return null;
  const range = selected.getRangeAt(0);
  return { text: String(selected), in: range.startContainer.parentElement?.outerHTML, at: range.startOffset };
}

describe('a match found in hidden text, kept on the drawing that takes its place', () => {
  const HIDDEN = '<div hidden="until-found">Call **step** first, then step again, and the *step* after.</div>';
  let message: HTMLElement;
  let scrolls: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    message = document.createElement('div');
    document.body.append(message);
    scrolls = vi.spyOn(window, 'scrollBy').mockImplementation(() => {});
    // jsdom lays nothing out: every range stands far below the window.
    Range.prototype.getBoundingClientRect = () => new DOMRect(0, 5000, 40, 20);
  });
  afterEach(() => {
    message.remove();
    window.getSelection()!.removeAllRanges();
    vi.restoreAllMocks();
    cleanup();
  });

  // A drawing with the word twice in marks of its own, and once in plain text between them.
  const DRAWN = '<p>Call <strong>step</strong> first, then step again, and the <em>step</em> after.</p>';

  it.each([
    ['drawn at once', (hidden: Element) => hidden.replaceWith(element(DRAWN))],
    [
      'drawn with pieces that are hidden until found themselves, each drawn by its owner when told',
      (hidden: Element) => {
        const piece = element(HIDDEN);
        piece.addEventListener('beforematch', () => piece.replaceWith(element(DRAWN)));
        hidden.replaceWith(piece);
      },
    ],
  ])('selects the same occurrence in the drawing when the browser had selected it, and brings it into view: %s', async (_name, draw) => {
    for (const nth of [0, 1, 2]) {
      const hidden = element(HIDDEN);
      message.replaceChildren(element('<p>A step before it.</p>'), hidden, element('<p>A step after it.</p>'));
      selectIn(hidden, 'step', nth);
      drawFound(hidden, () => draw(hidden));
      const drawn = message.children[1]!;
      const occurrences = [
        { text: 'step', in: drawn.querySelector('strong')!.outerHTML, at: 0 },
        { text: 'step', in: drawn.outerHTML, at: ' first, then '.length },
        { text: 'step', in: drawn.querySelector('em')!.outerHTML, at: 0 },
      ];
      expect(selection()).toEqual(occurrences[nth]);
      await nextFrame();
      expect(scrolls).toHaveBeenCalledTimes(nth + 1);
    }
  });

  it('waits for a drawing being made, selects the match once it is drawn and brings it into view, unless the selection moved meanwhile', async () => {
    for (const moved of [false, true]) {
      const hidden = element(HIDDEN);
      message.replaceChildren(hidden);
      selectIn(hidden, 'step', 1);
      const standIn = element(HIDDEN);
      standIn.setAttribute('data-drawing', '');
      standIn.addEventListener('beforematch', () => {
        throw new Error('a stand-in is not revealed: its drawing is waited for');
      });
      drawFound(hidden, () => {
        hidden.replaceWith(standIn);
        // The browser's own selection went with the text it was in.
        window.getSelection()!.collapse(message, 0);
      });
      await nextFrame();
      await nextFrame();
      if (moved) window.getSelection()!.selectAllChildren(document.body);
      standIn.replaceWith(element(DRAWN));
      await nextFrame();
      const drawn = message.firstElementChild!;
      if (moved) expect(window.getSelection()!.getRangeAt(0).startContainer).toBe(document.body);
      else expect(selection()).toEqual({ text: 'step', in: drawn.outerHTML, at: ' first, then '.length });
      expect(scrolls).toHaveBeenCalledTimes(moved ? 0 : 1);
      scrolls.mockClear();
    }
  });

  it('leaves the selection alone when the browser did not select its match in the hidden text', () => {
    const hidden = element(HIDDEN);
    message.replaceChildren(element('<p>Chosen text.</p>'), hidden);
    window.getSelection()!.selectAllChildren(message.firstElementChild!);
    drawFound(hidden, () => hidden.replaceWith(element(DRAWN)));
    expect(selection()).toEqual({ text: 'Chosen text.', in: '<div><p>Chosen text.</p><p>Call <strong>step</strong> first, then step again, and the <em>step</em> after.</p></div>', at: 0 });
  });

  it('has a long message not read yet stand as its hidden text, made anew each time the search finds in it, and the match selected in it once drawn', async () => {
    const text = Array.from({ length: 700 }, (_, index) => `## Step ${index}\n\n- item **${index}** of the plan`).join('\n\n');
    expect(text.length).toBeGreaterThan(SCAN_SLICE);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    const first = container.querySelector('.far-text')!;
    expect(first.getAttribute('hidden')).toBe('until-found');
    selectIn(first, 'Step 350', 0);
    // The browser tells, and takes the element's hidden state away.
    act(() => {
      first.dispatchEvent(new Event('beforematch', { bubbles: true }));
    });
    first.removeAttribute('hidden');
    const second = container.querySelector('.far-text')!;
    expect([first.isConnected, second.getAttribute('hidden'), second.textContent]).toEqual([false, 'until-found', text]);
    for (let frame = 0; frame < 200 && container.querySelector('h2') === null; frame += 1) await nextFrame();
    await nextFrame();
    expect(selection()).toEqual({ text: 'Step 350', in: container.querySelectorAll('h2')[350]!.outerHTML, at: 0 });
  });
});
