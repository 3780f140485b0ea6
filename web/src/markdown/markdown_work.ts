// What a worker does with a message's Markdown, off the page's thread: reading on a scan
// that stopped at a block too long to parse on the page, and making the tree of such a
// block. Without a worker the page does the same, in a task of its own.

import type { Root as HastRoot } from 'hast';
import { readAside, type ScanStep } from './markdown_blocks';
import { blockTree, type BlockPlace, type PartShape } from './markdown_pipeline';

export type MarkdownWork =
  | { kind: 'scan'; text: string; step: ScanStep }
  | { kind: 'tree'; text: string; place?: BlockPlace; shape?: PartShape };

export type MarkdownWorkResult<W extends MarkdownWork> = W extends { kind: 'scan' } ? ScanStep : HastRoot;

export function doMarkdownWork<W extends MarkdownWork>(work: W): MarkdownWorkResult<W> {
  if (work.kind === 'scan') return readAside(work.text, work.step) as MarkdownWorkResult<W>;
  return blockTree(work.text, work.place, work.shape) as MarkdownWorkResult<W>;
}
