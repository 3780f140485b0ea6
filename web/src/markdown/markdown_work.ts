// What a worker does with a message's Markdown, off the page's thread: reading on a scan
// that stopped at a block too long to parse on the page, making the tree of such a block
// to draw it, and its syntax tree for what the rest of its text needs of it (the footnotes
// it calls, the pictures it shows). Without a worker the page does the same, in a task of
// its own.

import type { Root as HastRoot } from 'hast';
import type { Root } from 'mdast';
import { parseMarkdown, type KnownDefinitions } from './known_definitions';
import { readAside, type ScanStep } from './markdown_blocks';
import { blockTree, type BlockPlace, type PartShape } from './markdown_pipeline';

export type MarkdownWork =
  | { kind: 'scan'; text: string; step: ScanStep }
  | { kind: 'tree'; text: string; place?: BlockPlace; shape?: PartShape }
  | { kind: 'syntax'; text: string; known: KnownDefinitions };

export type MarkdownWorkResult<W extends MarkdownWork> = W extends { kind: 'scan' } ? ScanStep : W extends { kind: 'syntax' } ? Root : HastRoot;

export function doMarkdownWork<W extends MarkdownWork>(work: W): MarkdownWorkResult<W> {
  if (work.kind === 'scan') return readAside(work.text, work.step) as MarkdownWorkResult<W>;
  if (work.kind === 'syntax') return parseMarkdown(work.text, work.known) as MarkdownWorkResult<W>;
  return blockTree(work.text, work.place, work.shape) as MarkdownWorkResult<W>;
}
