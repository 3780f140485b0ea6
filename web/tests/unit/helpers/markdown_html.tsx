import { act } from 'react';
import { parseMarkdown } from '../../../src/markdown/known_definitions';
import { asideRequest, goOnFromAside, readAside, scanMarkdown, type MarkdownScan } from '../../../src/markdown/markdown_blocks';
import { MarkdownBlock, MarkdownMessage } from '../../../src/markdown/markdown_message';
import { protectMath } from '../../../src/markdown/protect_math';
import type { Image } from '../../../src/documents/session_document';
import { TEST_PALETTE } from './palette';
import { render } from './render';

// What a message draws, parsed whole or in the blocks that the page parses one by one.
// The whole text is drawn and taken away again, so that the page of a test that compares
// often does not fill with copies.
export function wholeHtml(text: string, images?: readonly Image[]): string {
  const drawn = render(<MarkdownBlock text={protectMath(text)} images={images} scheme={TEST_PALETTE} />);
  const html = drawn.container.innerHTML;
  drawn.unmount();
  return html;
}
export const splitHtml = (text: string, images?: readonly Image[]) =>
  render(
    <MarkdownMessage scheme={TEST_PALETTE} images={images}>
      {text}
    </MarkdownMessage>,
  ).container.innerHTML;

// The top-level blocks of one parse of the whole text, each from the start of its first
// line to the end of its last (or past its line break, when the parse ends it there);
// blocks that share a line (definitions and the heading after them) count as one.
export function wholeBlocks(text: string): Array<[number, number]> {
  const blocks: Array<[number, number]> = [];
  for (const child of parseMarkdown(text).children) {
    const start = text.lastIndexOf('\n', child.position!.start.offset! - 1) + 1;
    const end = child.position!.end.offset!;
    const lineEnd = text[end - 1] === '\n' ? end : text.indexOf('\n', end);
    const block: [number, number] = [start, lineEnd === -1 ? text.length : lineEnd];
    const last = blocks.at(-1);
    if (last && block[0] < last[1]) last[1] = Math.max(last[1], block[1]);
    else blocks.push(block);
  }
  return blocks;
}

// The scan of a whole text, the blocks too long for the page read as a worker reads them.
export function readToEnd(text: string): MarkdownScan {
  let scan = scanMarkdown(text, undefined, { budget: Infinity });
  while (!scan.complete) {
    if (scan.aside) {
      const { base, text: sent, step } = asideRequest(scan);
      scan = goOnFromAside(scan, base, readAside(sent, step));
    } else {
      scan = scanMarkdown(text, scan, { budget: Infinity, grown: true });
    }
  }
  return scan;
}

export const spans = (scan: MarkdownScan) => scan.blocks.map((block): [number, number] => [block.start, block.end]);

// Lets the page's later tasks run until `done` holds.
export async function later(done: () => boolean) {
  for (let turn = 0; turn < 100 && !done(); turn += 1) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// A message's drawing as the whole text's: the boxes that lay a long message out in
// groups hold no drawing of their own, and React leaves an emptied style attribute in
// place when it updates an element.
export function drawnHtml(container: HTMLElement): string {
  const copy = container.cloneNode(true) as HTMLElement;
  for (const group of copy.querySelectorAll('.markdown-group')) group.replaceWith(...group.childNodes);
  // The lines of a long paragraph drawn in pieces, each standing for the line breaks around it.
  for (const first of copy.querySelectorAll('p > .text-piece:not(.text-piece + .text-piece)')) {
    const run = [first];
    while (run.at(-1)!.nextSibling instanceof Element && (run.at(-1)!.nextSibling as Element).matches('.text-piece')) run.push(run.at(-1)!.nextSibling as Element);
    first.replaceWith(`\n${run.map((piece) => piece.textContent).join('\n')}\n`);
    for (const piece of run.slice(1)) piece.remove();
  }
  return copy.innerHTML.replaceAll(' style=""', '');
}

// The text that a drawing shows: what a hidden element holds (kept only to be found by the
// browser's search) is not shown. Read from the page itself, so that a drawing of a megabyte
// is not written out as HTML to be read.
export function shownText(root: Node): string {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) =>
      node.nodeType === Node.TEXT_NODE ? NodeFilter.FILTER_ACCEPT : (node as Element).hasAttribute('hidden') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP,
  });
  const parts: string[] = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) parts.push(node.nodeValue ?? '');
  return parts.join('');
}

/** The text that a drawing written as HTML shows. */
export function visibleText(html: string): string {
  const copy = document.createElement('div');
  copy.innerHTML = html;
  return shownText(copy);
}
