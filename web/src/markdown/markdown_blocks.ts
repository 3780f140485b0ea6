// A message is drawn block by block, so that a long text is parsed where it is seen and a
// growing one only at its end. Each block is one top-level block of the whole text as the
// Markdown parser itself reads it: the text is parsed in windows from a point where the
// parser starts afresh, and every block of a window but its last is final, since text
// after a complete line can change only the block still open at the window's end (and the
// one before it, when the last line was not yet complete). What a block needs from the rest
// of the text (definitions, footnote numbers) is gathered here and by markdown_context.ts.

import type { Blockquote, Code, Definition, FootnoteDefinition, List, ListItem, Node, Parent, RootContent, Table } from 'mdast';
import { normalizeIdentifier } from 'micromark-util-normalize-identifier';
import { MARKDOWN_BLOCK, MARKDOWN_LONGEST, MARKDOWN_PIECE } from '../controls/drawing_limits';
import { parseMarkdown } from './known_definitions';
import { deepStretch } from './nesting_depth';

/**
 * Whole items of a long list, rows of a long table or blocks of a long quote, parsed
 * together: `start` is the start of the first one's line and `end` the end of the last one's. `loose` tells whether
 * they make the list loose (a blank line between them or inside one of them), `tasks`
 * whether one of them is a task.
 */
export type BlockPart = { start: number; end: number; loose: boolean; tasks: boolean };

/**
 * One top-level block of a text: `start` is the start of its first line (its key while the
 * text grows) and `end` the end of its last line. A block is drawn as Markdown (nothing in
 * its place when it is `silent`: definitions, and footnotes, drawn at the end); past
 * `MARKDOWN_BLOCK` a list is drawn part by part (`parts`, each parsed alone, drawn as the
 * items of one list with `ordered`, the `first` number and the looseness of the whole), a
 * table the same way (each part parsed after the `head`er and delimiter lines, which end
 * at `head`), a block quote by its blocks, and a fenced code block as code; any other block
 * (and a part) is read in a worker and stays Markdown up to `MARKDOWN_LONGEST`, past which
 * it is drawn as a code block of its text (a `text` block, of the `type` the parser gave
 * it). So is a block that nests deeper than `MARKDOWN_DEPTH`, or that the parser or the
 * worker failed on (its `type` then says which). A block that `leans` on the one before it
 * reads otherwise when parsed from its own start (see `leansOn`): it is parsed together with
 * that one.
 */
export type MarkdownBlock =
  | { kind: 'markdown'; start: number; end: number; silent?: true; leans?: true }
  | { kind: 'list'; start: number; end: number; parts: readonly BlockPart[]; ordered: boolean; first: number | null; loose: boolean; tasks: boolean }
  | { kind: 'table'; start: number; end: number; head: number; parts: readonly BlockPart[] }
  | { kind: 'blockquote'; start: number; end: number; parts: readonly BlockPart[] }
  | { kind: 'code'; start: number; end: number; language: string; code: string }
  | { kind: 'text'; start: number; end: number; type: string };

/**
 * The `type` of a block drawn as its text although it is no longer than the longest drawn
 * as Markdown: it nests deeper than the parser may go (`MARKDOWN_DEPTH`), or its parse
 * failed or ran too long.
 */
export const NESTED_TOO_DEEP = 'nestedTooDeep';
export const PARSE_FAILED = 'parseFailed';
const UNREAD: ReadonlySet<string> = new Set([NESTED_TOO_DEEP, PARSE_FAILED]);

/** A block drawn in parts: a long list, table or quote. */
type PartedBlock = Extract<MarkdownBlock, { parts: readonly BlockPart[] }>;
type PartedKind = PartedBlock['kind'];
const PARTED_KINDS: ReadonlySet<string> = new Set<PartedKind>(['list', 'table', 'blockquote']);

/** Whether a block is drawn in parts. */
export function isParted(block: MarkdownBlock): block is PartedBlock {
  return PARTED_KINDS.has(block.kind);
}
/**
 * Where the block at `index` is parsed from: its start, or, for one that leans on a long
 * list or quote drawn in parts, the start of that one's last part.
 */
export function parsedFrom(blocks: readonly MarkdownBlock[], index: number): number {
  const block = blocks[index]!;
  const before = blocks[index - 1];
  if (block.kind !== 'markdown' || !block.leans || before === undefined || !isParted(before)) return block.start;
  return before.parts.at(-1)?.start ?? block.start;
}

/** A long list, table or quote still being read: its parts so far, and where the next begins. */
type OpenBlock = { block: PartedBlock; at: number };

/** What the scan found of a text so far. */
export type MarkdownScan = {
  readonly text: string;
  /** The blocks read so far, in order; all of them once `complete`. */
  readonly blocks: readonly MarkdownBlock[];
  /** Where the scan goes on: the start of the first block not yet known. */
  readonly next: number;
  readonly complete: boolean;
  /** Link definitions of the blocks read, in the order written, with the block they stand in. */
  readonly definitions: ReadonlyArray<{ at: number; node: Definition }>;
  /** Footnote labels (as the parser compares them) of the blocks read. */
  readonly footnoteLabels: ReadonlyArray<{ at: number; label: string }>;
  /**
   * When the block that starts at `next` leans on the one before it: where the text is
   * parsed from to read it (the start of that block, or of the last part of a long list or
   * quote), the block there not being read again.
   */
  readonly context?: number;
  /** The kind of the long block that starts at `next`, known from before. */
  readonly long?: string;
  /** The long list, table or quote that starts at `next`, read part by part so far. */
  readonly open?: OpenBlock;
  /**
   * The block at `next` (or the part at `open.at`) is longer than the scan parses on the
   * page's thread: it is read in a worker (`scanAside`), and the scan goes on from there
   * (`goOnFromAside`).
   */
  readonly aside?: true;
  /**
   * The same object for every scan that went on from this one's text as it grew: a text
   * whose scan has the lineage of another's starts with that one's text.
   */
  readonly lineage: object;
};

/**
 * The first window parsed, in characters, about a piece drawn (and so a part of a long
 * block); one holding less than two blocks grows to `MARKDOWN_BLOCK`.
 */
const WINDOW = MARKDOWN_PIECE;
/** Characters parsed in one call before the scan stops to let the page go on. */
export const SCAN_SLICE = 16_384;

const fresh = (text: string): MarkdownScan => ({ text, blocks: [], next: 0, complete: false, definitions: [], footnoteLabels: [], lineage: {} });

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf('\n', offset - 1) + 1;
}

function lineEnd(text: string, offset: number): number {
  const found = text.indexOf('\n', offset);
  return found === -1 ? text.length : found;
}

// The end of a window of about `size` characters from `from`: just after a line break, so
// that its last line is complete, or the end of the text.
function windowEnd(text: string, from: number, size: number): number {
  if (from + size >= text.length) return text.length;
  const found = text.indexOf('\n', from + size);
  return found === -1 ? text.length : found + 1;
}

// Whether a blank line stands between two blocks parsed from `base`.
function blankBetween(text: string, base: number, before: RootContent, after: RootContent): boolean {
  const from = base + before.position!.end.offset!;
  const to = lineStart(text, base + after.position!.start.offset!);
  return /\n[ \t\r]*\n/.test(text.slice(from, to + 1));
}

const FENCE_OPENING = /^( {0,3})(`{3,}|~{3,})(.*)$/;

// Where the parser reads a block otherwise than it would from the block's own start:
// - The first line after a container ends (but for one that starts another container) is
//   read as a possible lazy continuation of it and marked, and a block that begins on that
//   line keeps the mark: an indented code block there ends with that line, and rows there
//   do not make a table after one that the container held. A blank line goes on a list or
//   footnote, so that the mark falls on the line after it; a quote ends at it.
// - After indented code (however many blank lines follow it), right after a definition, and
//   in a block that interrupts a paragraph, the parser is still within a block, and a line
//   that begins a list only at the start of a text (numbered from other than 1, or an empty
//   item) does not: it begins a paragraph, a heading or a table. Right after a definition,
//   HTML that cannot interrupt a paragraph does not begin a block either, and an indented
//   line is another definition, not code.
const CONTAINERS: ReadonlySet<string> = new Set(['blockquote', 'list', 'footnoteDefinition']);
const LIST_ONLY_AT_START = /^ {0,3}(?:(?!1[.)])\d{1,9}[.)](?:[ \t]|$)|(?:[-+*]|\d{1,9}[.)])[ \t]*$)/;

/** Whether `after`, the top-level block right after `before` (both parsed from `base`), reads otherwise from its own start. */
function leansOn(text: string, base: number, before: RootContent, after: RootContent): boolean {
  if (CONTAINERS.has(before.type)) return !CONTAINERS.has(after.type) && (before.type !== 'blockquote' || !blankBetween(text, base, before, after));
  if (CONTAINERS.has(after.type)) return false;
  const lineOf = (node: RootContent) => {
    const from = lineStart(text, base + node.position!.start.offset!);
    return text.slice(from, lineEnd(text, from)).replace(/\r$/, '');
  };
  const first = lineOf(after);
  if (before.type === 'definition') {
    return !blankBetween(text, base, before, after) && (LIST_ONLY_AT_START.test(first) || /^(?: {4}| {0,3}\t| {0,3}<)/.test(first));
  }
  if (!LIST_ONLY_AT_START.test(first)) return false;
  return before.type === 'paragraph' || (before.type === 'code' && !FENCE_OPENING.test(lineOf(before)));
}

function blankLine(text: string, start: number, end: number): boolean {
  for (let index = start; index < end; index += 1) {
    const code = text.charCodeAt(index);
    if (code !== 32 && code !== 9 && code !== 13) return false;
  }
  return true;
}

// Where a fence opened on the line at `start` closes: the start and the end of the line of at
// most three spaces, at least `length` of the opening's `mark` and blanks, or the text's end
// for both when no line closes it.
function fenceClose(text: string, start: number, mark: string, length: number): { line: number; end: number } {
  const closing = new RegExp(`^ {0,3}\\${mark}{${length},}[ \\t]*$`);
  for (let at = lineEnd(text, start) + 1; at < text.length; ) {
    const close = lineEnd(text, at);
    if (closing.test(text.slice(at, close).replace(/\r$/, ''))) return { line: at, end: close };
    if (close === text.length) break;
    at = close + 1;
  }
  return { line: text.length, end: text.length };
}

// A fenced code block past the size parsed: it runs to its closing fence line (or the end of
// the text), and its code is its lines with the opening fence's indentation taken away.
function longFence(text: string, start: number, opening: RegExpExecArray): MarkdownBlock {
  const [, indent, fence] = opening as unknown as [string, string, string];
  const firstLineEnd = lineEnd(text, start);
  const { line: closing, end } = fenceClose(text, start, fence[0]!, fence.length);
  const lines: string[] = [];
  for (let at = firstLineEnd + 1; at < closing; ) {
    const close = lineEnd(text, at);
    const line = text.slice(at, close).replace(/\r$/, '');
    const spaces = /^ */.exec(line)![0].length;
    lines.push(line.slice(Math.min(spaces, indent.length)));
    if (close === text.length) break;
    at = close + 1;
  }
  const info = (parseMarkdown(text.slice(start, firstLineEnd)).children[0] as Code | undefined)?.lang ?? '';
  const language = /^[A-Za-z0-9_-]+$/.test(info) ? info : 'text';
  return { kind: 'code', start, end, language, code: firstLineEnd >= text.length ? '' : lines.join('\n') };
}

// HTML blocks that a blank line does not end, by their first line: each ends with the line
// that holds its closing sequence (the first line too, after the opening), or with the text.
const HTML_CLOSINGS: ReadonlyArray<[RegExp, RegExp]> = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?=[ \t>]|$)/i, /<\/(?:script|pre|style|textarea)>/gi],
  [/^ {0,3}<!--/, /-->/g],
  [/^ {0,3}<\?/, /\?>/g],
  [/^ {0,3}<![A-Za-z]/, />/g],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/g],
];

// The end of an HTML block or a display formula past the size parsed, when a line closes
// it and not a blank line; undefined for HTML that a blank line ends.
function closedBlockEnd(text: string, type: string, start: number): number | undefined {
  const first = text.slice(start, lineEnd(text, start));
  if (type === 'math') {
    const opening = /^ {0,3}(\${2,})/.exec(first);
    return opening === null ? text.length : fenceClose(text, start, '$', opening[1]!.length).end;
  }
  for (const [opening, closing] of HTML_CLOSINGS) {
    const opened = opening.exec(first);
    if (opened === null) continue;
    closing.lastIndex = start + opened[0].length;
    const closed = closing.exec(text);
    return closed === null ? text.length : lineEnd(text, closed.index);
  }
  return undefined;
}

// A line that begins a list or a quote, and one that may go on one after a blank line:
// indented, or an item, or quoted.
const CONTAINER_STARTS = /^ {0,3}(?:>|[-+*](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;
const CONTAINER_GOES_ON = /^(?:[ \t]|>|[-+*](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/;

// The end of a block past the size parsed, found without parsing it: the last line before
// the first blank line after which no line continues the block (for a list, a line that is
// indented or starts an item; for indented code and footnotes, an indented line). HTML that
// a blank line does not end and display formulas end with their closing line; a block drawn
// as its text for want of a parse (see `UNREAD`) is taken to be a list or quote when its
// first line begins one, and a paragraph otherwise. Other blocks, which a blank line does
// not end, are taken to run to the end of the text.
function longBlockEnd(text: string, node: { type: string }, start: number): number {
  const continues: Record<string, RegExp | null> = {
    paragraph: null,
    heading: null,
    table: null,
    blockquote: null,
    definition: null,
    thematicBreak: null,
    html: null,
    list: /^(?:[ \t]|[-+*](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$))/,
    code: /^(?: {4}|\t)/,
    footnoteDefinition: /^(?: {4}|\t)/,
  };
  const closed = node.type === 'html' || node.type === 'math' ? closedBlockEnd(text, node.type, start) : undefined;
  if (closed !== undefined) return closed;
  const unread = UNREAD.has(node.type);
  if (!unread && !(node.type in continues)) return text.length;
  const container = unread && CONTAINER_STARTS.test(text.slice(start, start + 14));
  const continuation = unread ? (container ? CONTAINER_GOES_ON : null) : continues[node.type];
  let at = lineEnd(text, start) + 1;
  let afterBlank = false;
  let last = lineEnd(text, start);
  while (at < text.length) {
    const end = lineEnd(text, at);
    if (blankLine(text, at, end)) {
      afterBlank = true;
    } else {
      if (afterBlank && !continuation?.test(text.slice(at, at + 11))) return last;
      afterBlank = false;
      last = end;
    }
    at = end + 1;
  }
  return last;
}

// Whether a code block at `start` is fenced (and so measured here without parsing it).
function isFence(text: string, node: { type: string }, start: number): boolean {
  if (node.type !== 'code') return false;
  const opening = FENCE_OPENING.exec(text.slice(start, lineEnd(text, start)).replace(/\r$/, ''));
  return opening !== null && !(opening[2]![0] === '`' && opening[3]!.includes('`'));
}

function longBlock(text: string, node: { type: string }, start: number): MarkdownBlock {
  if (node.type === 'code') {
    const opening = FENCE_OPENING.exec(text.slice(start, lineEnd(text, start)).replace(/\r$/, ''));
    if (opening && !(opening[2]![0] === '`' && opening[3]!.includes('`'))) return longFence(text, start, opening);
  }
  return { kind: 'text', start, end: longBlockEnd(text, node, start), type: node.type };
}

type Found = { definitions: Array<{ at: number; node: Definition }>; footnoteLabels: Array<{ at: number; label: string }> };

// The definitions anywhere in a block (a quote or a list item may hold them), with their
// offsets made those of the whole text.
function gather(node: Node, at: number, found: Found) {
  if (node.type === 'definition') {
    const definition = node as Definition;
    found.definitions.push({ at, node: { type: 'definition', identifier: definition.identifier, label: definition.label, url: definition.url, title: definition.title } });
  } else if (node.type === 'footnoteDefinition') {
    const footnote = node as FootnoteDefinition;
    found.footnoteLabels.push({ at, label: normalizeIdentifier(footnote.label ?? footnote.identifier) });
  }
  for (const child of (node as Partial<Parent>).children ?? []) gather(child, at, found);
}

/**
 * The text a part of a long list, table or quote is parsed from, and the offset in the
 * whole text of its first character: a list's items or a quote's blocks alone, a table's
 * rows after its header and delimiter lines (which the first part holds already). `text`
 * may be a slice of the whole that starts at `base`.
 */
export function partSource(
  text: string,
  block: PartedBlock,
  part: { start: number; end: number },
  base = 0,
): { source: string; offset: number } {
  if (block.kind === 'table' && part.start > block.start) {
    const head = text.slice(block.start - base, block.head - base);
    return { source: head + text.slice(part.start - base, part.end - base), offset: part.start - head.length };
  }
  return { source: text.slice(part.start - base, part.end - base), offset: part.start };
}

function withParts(block: PartedBlock, parts: readonly BlockPart[], end: number): PartedBlock {
  if (block.kind !== 'list') return { ...block, parts, end };
  return { ...block, parts, end, loose: parts.some((part) => part.loose), tasks: parts.some((part) => part.tasks) };
}

function openBlock(text: string, type: PartedKind, start: number): OpenBlock {
  const block: PartedBlock =
    type === 'table'
      ? { kind: 'table', start, end: start, head: Math.min(text.length, lineEnd(text, lineEnd(text, start) + 1) + 1), parts: [] }
      : type === 'list'
        ? { kind: 'list', start, end: start, parts: [], ordered: false, first: null, loose: false, tasks: false }
        : { kind: 'blockquote', start, end: start, parts: [] };
  return { block, at: start };
}

type PartRead =
  | { kind: 'part'; open: OpenBlock; parsed: number }
  | { kind: 'closed'; block: PartedBlock; next: number; context: number | undefined; parsed: number }
  | { kind: 'grow' | 'stop'; parsed: number }
  | { kind: 'unread'; type: string; parsed: number };

// The top-level blocks of a Markdown text, or null when the parser fails on it.
function parsedBlocks(source: string): RootContent[] | null {
  try {
    return parseMarkdown(source).children;
  } catch {
    return null;
  }
}

// The type of the first block of a text that may end within a line: a paragraph for a blank one.
function firstBlockType(head: string): string {
  if (deepStretch(head) !== -1) return NESTED_TOO_DEEP;
  const blocks = parsedBlocks(head);
  return blocks === null ? PARSE_FAILED : (blocks[0]?.type ?? 'paragraph');
}

// Whether the block `child` (parsed from `base`) goes on at the line at `at`: no blank line
// stands between them, or it is a list, quote or footnote that the line may go on.
function goesOnAt(text: string, base: number, child: RootContent, at: number): boolean {
  const from = base + child.position!.end.offset!;
  return !/\n[ \t\r]*\n/.test(text.slice(from, at + 1)) || (CONTAINERS.has(child.type) && CONTAINER_GOES_ON.test(text.slice(at, at + 11)));
}

// A long list, table or quote drawn part by part up to its open part, and as its text
// (`type` says why) from there on: added to `blocks`. Returns where the text goes on.
function drawnAsText(text: string, blocks: MarkdownBlock[], { block, at }: OpenBlock, type: string): number {
  if (block.parts.length > 0) blocks.push(block);
  const rest = longBlock(text, { type }, at);
  blocks.push(rest);
  return rest.end;
}

// The next part of a long list, table or quote: a window of it parsed from an item, row
// or block of it, of which every one but the last is final, as at the top level. The
// window starts where that item, row or block does in the whole text, and the parser
// starts afresh there (a list at its item, a table at its header, a quote at its
// block's first line), so each reads as in the whole.
function readPart(text: string, { block, at }: OpenBlock, size: number, found: Found, blockSize: number): PartRead {
  let end = windowEnd(text, at, size);
  if (end - at > size + blockSize) {
    end = lineStart(text, at + size);
    if (end === at) return { kind: 'stop', parsed: 0 };
  }
  // What nests too deep is not parsed: the window stops before it.
  const deep = deepStretch(text, at, end);
  if (deep === at) return { kind: 'unread', type: NESTED_TOO_DEEP, parsed: 0 };
  if (deep !== -1) end = deep;
  const { source, offset } = partSource(text, block, { start: at, end });
  const children = parsedBlocks(source);
  const parsed = source.length;
  if (children === null) return { kind: 'unread', type: PARSE_FAILED, parsed };
  const node = children[0];
  if (node?.type !== block.kind || lineStart(source, node.position!.start.offset!) !== 0) return { kind: 'stop', parsed };
  const units: RootContent[] = node.type === 'table' ? (node as Table).children.slice(1) : (node as List | Blockquote).children;
  const ended = end === text.length || children.length > 1;
  let final = ended ? units.length : units.length - 1;
  // A quote is not cut between two of its blocks that share a line, nor after definitions
  // that the next lines continue (they are one stretch of text to the parser), nor before a
  // block that leans on the one before it.
  const startOf = (unit: RootContent) => lineStart(text, offset + unit.position!.start.offset!);
  const joined = (before: RootContent, after: RootContent) =>
    startOf(after) <= offset + before.position!.end.offset! ||
    (before.type === 'definition' && !blankBetween(text, offset, before, after)) ||
    leansOn(text, offset, before, after);
  while (!ended && final > 0 && joined(units[final - 1]!, units[final]!)) final -= 1;
  if (final < 1) return deep !== -1 && !ended ? { kind: 'unread', type: NESTED_TOO_DEEP, parsed } : { kind: ended ? 'stop' : 'grow', parsed };
  const lastEnd = offset + units[final - 1]!.position!.end.offset!;
  const partEnd = text[lastEnd - 1] === '\n' ? lastEnd : lineEnd(text, Math.max(at, lastEnd));
  const items = node.type === 'list' ? (units.slice(0, final) as ListItem[]) : [];
  const part: BlockPart = {
    start: at,
    end: partEnd,
    loose: node.type === 'list' && (Boolean((node as List).spread) || items.some((item) => item.spread)),
    tasks: items.some((item) => typeof item.checked === 'boolean'),
  };
  for (const unit of units.slice(0, final)) gather(unit, at, found);
  let opened = block;
  if (block.kind === 'list' && block.parts.length === 0) opened = { ...block, ordered: Boolean((node as List).ordered), first: (node as List).start ?? null };
  if (ended) {
    const nodeEnd = offset + node.position!.end.offset!;
    const blockEnd = text[nodeEnd - 1] === '\n' ? nodeEnd : lineEnd(text, Math.max(at, nodeEnd));
    const next = children.length > 1 ? lineStart(text, offset + children[1]!.position!.start.offset!) : text.length;
    const context = children.length > 1 && leansOn(text, offset, node, children[1]!) ? at : undefined;
    return { kind: 'closed', block: withParts(opened, [...block.parts, part], blockEnd), next, context, parsed };
  }
  const nextAt = startOf(units[final]!);
  return { kind: 'part', open: { block: withParts(opened, [...block.parts, part], partEnd), at: nextAt }, parsed };
}

// How many characters two texts share from their start, compared from `from` on.
function sharedStart(one: string, other: string, from: number): number {
  const length = Math.min(one.length, other.length);
  let at = Math.min(from, length);
  while (at < length && one.charCodeAt(at) === other.charCodeAt(at)) at += 1;
  return at;
}

// The scan of a text cut back to its first `same` characters: the blocks that end within
// them, as a complete scan of the text up to the last one's end. A text that starts with
// those characters and goes on otherwise is read on from it as a grown text is.
function cutBack(previous: MarkdownScan, same: number): MarkdownScan {
  let count = 0;
  while (count < previous.blocks.length && previous.blocks[count]!.end <= same) count += 1;
  const end = count === 0 ? 0 : previous.blocks[count - 1]!.end;
  return {
    text: previous.text.slice(0, end),
    blocks: previous.blocks.slice(0, count),
    next: end,
    complete: true,
    definitions: previous.definitions.filter((entry) => entry.at < end),
    footnoteLabels: previous.footnoteLabels.filter((entry) => entry.at < end),
    // Not grown from the text before: another lineage.
    lineage: {},
  };
}

// The scan to go on from, with how many of its blocks are kept (all when not said): the
// blocks of an answer of megabytes are tens of thousands, copied once for the scan that goes
// on, not once here and again there.
type Resumed = MarkdownScan & { kept?: number };

// Where a scan of `text` can go on from `previous`: a grown text is read again from the
// block before its last, and a text that changed otherwise (a streamed formula closed, its
// signs prepared again) from the block before the last one that ends before the change.
// `grown` tells that the text is known to have grown; otherwise the two texts are compared,
// from `same` on, which they are known to share.
function resume(text: string, previous: MarkdownScan | undefined, grown: boolean, same = 0): Resumed {
  if (previous === undefined) return fresh(text);
  if (!grown && !text.startsWith(previous.text)) {
    const shared = sharedStart(previous.text, text, same);
    // An unfinished scan that has not read as far as the change goes on as it was.
    const read = Math.max(previous.next, previous.open?.at ?? 0);
    if (!previous.complete && shared >= read) return { ...previous, text, long: undefined, lineage: {} };
    return resume(text, cutBack(previous, shared), true);
  }
  if (!previous.complete) return { ...previous, text };
  if (previous.text === text) return previous;
  const { blocks } = previous;
  let keep = Math.max(0, blocks.length - 2);
  // A long last block that began before the last line is found again by itself.
  const last = blocks.at(-1);
  if (last !== undefined && last.kind !== 'markdown' && previous.text.lastIndexOf('\n') >= last.start) keep = blocks.length - 1;
  // Definitions right above it, and a container it leans on, are read again with it (see
  // `scanMarkdown`).
  const readWithBefore = (index: number) => {
    const block = blocks[index]!;
    const before = blocks[index - 1]!;
    if (block.kind === 'markdown' && block.leans) return true;
    return /^ {0,3}\[/.test(text.slice(before.start, before.start + 4)) && !/\n[ \t\r]*\n/.test(text.slice(before.end, block.start));
  };
  while (keep > 0 && readWithBefore(keep)) keep -= 1;
  const block = blocks[keep];
  if (block !== undefined && isParted(block)) {
    // A long list, table or quote is read again from its last part, the one that can change.
    const parts = block.parts.slice(0, -1);
    const at = block.parts.at(-1)?.start ?? block.start;
    return {
      text,
      lineage: previous.lineage,
      blocks,
      kept: keep,
      next: block.start,
      complete: false,
      open: { block: withParts(block, parts, parts.at(-1)?.end ?? block.start), at },
      definitions: previous.definitions.filter((entry) => entry.at < at),
      footnoteLabels: previous.footnoteLabels.filter((entry) => entry.at < at),
    };
  }
  // With no block kept, the blank text read so far may begin the next block's first line
  // (the indentation of indented code, say): the scan goes on from that line's start.
  const next = block?.start ?? lineStart(text, previous.next);
  return {
    text,
    lineage: previous.lineage,
    blocks,
    kept: keep,
    next,
    complete: false,
    long: block?.kind === 'code' ? 'code' : block?.kind === 'text' ? block.type : undefined,
    definitions: previous.definitions.filter((entry) => entry.at < next),
    footnoteLabels: previous.footnoteLabels.filter((entry) => entry.at < next),
  };
}

/**
 * Reads the top-level blocks of `text`, going on from `previous` (a scan of the same text,
 * or of a text that this one extends or shares its first `same` characters with) and
 * parsing about `budget` characters before it stops; the result tells whether it is
 * `complete`. `window` is the size of the first window parsed from each point. `grown`
 * tells that `text` is known to start with `previous.text`, which is then not compared
 * with it. `blockSize` is the longest window parsed: on the page's thread, a block or part
 * that needs a longer one stops the scan (`aside`) for a worker to read it; with
 * `MARKDOWN_LONGEST`, in the worker, a block longer than that is taken by its text.
 */
export function scanMarkdown(
  text: string,
  previous?: MarkdownScan,
  { budget = SCAN_SLICE, window = WINDOW, grown = false, same = 0, blockSize = MARKDOWN_BLOCK } = {},
): MarkdownScan {
  const from = resume(text, previous, grown, same);
  if (from.complete) return from;
  const blocks = from.blocks.slice(0, from.kept);
  const found: Found = { definitions: [...from.definitions], footnoteLabels: [...from.footnoteLabels] };
  let next = from.next;
  let size = window;
  let spent = 0;
  // The budget is looked at only once the scan has got further, so that a window that
  // doubles is parsed in the same call.
  let moved = false;
  let parted = from.open;
  // Where the block at `next` is read from, when it leans on the block before it.
  let context = from.context;
  // Whether this scan reads the longest blocks itself (it runs in a worker), or leaves them
  // to one.
  const readsLongest = blockSize >= MARKDOWN_LONGEST;
  let aside = false;
  const larger = (current: number) => Math.min(blockSize, Math.max(MARKDOWN_BLOCK, current * 2));
  // A block longer than the windows parsed here, at `start`: a list, table or quote is read
  // part by part and a fenced code block measured; any other is left to a worker, unless it
  // is known to be past the longest drawn as Markdown.
  const takeLong = (node: { type: string }, start: number, pastLongest = false) => {
    if (!readsLongest && !pastLongest && !PARTED_KINDS.has(node.type) && !isFence(text, node, start)) {
      next = start;
      aside = true;
      return;
    }
    context = undefined;
    if (PARTED_KINDS.has(node.type)) {
      parted = openBlock(text, node.type as PartedKind, start);
      next = start;
      size = window;
      moved = true;
      return;
    }
    const block = longBlock(text, node, start);
    blocks.push(block);
    next = block.end;
    size = window;
    moved = true;
  };
  // A long block known from before is found again without parsing it.
  if (from.long !== undefined && next < text.length) takeLong({ type: from.long }, next, true);
  while (next < text.length && !aside && (spent < budget || !moved)) {
    if (parted !== undefined) {
      const read = readPart(text, parted, size, found, blockSize);
      spent += read.parsed;
      if (read.kind === 'grow' && size < blockSize) {
        size = larger(size);
        continue;
      }
      if (!readsLongest && (read.kind === 'grow' || read.kind === 'stop')) {
        // One item, row or quoted block past the size parsed here: a worker reads it.
        aside = true;
        break;
      }
      size = window;
      moved = true;
      if (read.kind === 'part') {
        parted = read.open;
      } else if (read.kind === 'closed') {
        blocks.push(read.block);
        parted = undefined;
        next = read.next;
        context = read.context;
      } else {
        // One item, row or quoted block past the longest drawn as Markdown, or one that
        // cannot be parsed: the block is drawn part by part up to it and as its text from there.
        next = drawnAsText(text, blocks, parted, read.kind === 'unread' ? read.type : parted.block.kind);
        parted = undefined;
        context = undefined;
      }
      continue;
    }
    let end = windowEnd(text, next, size);
    if (end - next > size + blockSize) {
      // A line longer than any window: the window stops before it, or, when the line is
      // the first, its block is a long one.
      const line = lineStart(text, next + size);
      if (line === next) {
        const type = firstBlockType(text.slice(next, next + WINDOW));
        takeLong({ type }, next, lineEnd(text, next) - next > MARKDOWN_LONGEST || UNREAD.has(type));
        continue;
      }
      end = line;
    }
    // A block that leans on the one before it is read after that one, which is left out.
    const base = context ?? next;
    // What nests too deep is not parsed: the window stops before it, and the block that it
    // begins or goes on is drawn as its text.
    const deep = deepStretch(text, base, end);
    if (deep !== -1 && deep <= next) {
      takeLong({ type: NESTED_TOO_DEEP }, next, true);
      continue;
    }
    if (deep !== -1) end = deep;
    const read = parsedBlocks(text.slice(base, end));
    if (read === null) {
      takeLong({ type: PARSE_FAILED }, next, true);
      continue;
    }
    const children = context === undefined ? read : read.filter((child) => base + child.position!.start.offset! >= next);
    spent += end - base;
    const whole = end === text.length;
    if (children.length === 0) {
      next = end;
      moved = true;
      continue;
    }
    // A window that holds less than two blocks grows, up to the size a block is parsed.
    if (deep === -1 && !whole && children.length < 2 && size < blockSize) {
      size = larger(size);
      continue;
    }
    if (deep === -1 && !whole && children.length < 2) {
      takeLong(children[0]!, lineStart(text, base + children[0]!.position!.start.offset!));
      continue;
    }
    const startOf = (child: RootContent) => lineStart(text, base + child.position!.start.offset!);
    // Before a deep stretch, the last block is final unless the deep stretch goes on with it.
    let final = whole || (deep !== -1 && !goesOnAt(text, base, children.at(-1)!, deep)) ? children.length : children.length - 1;
    // Definitions and the paragraph right after them are one stretch of text to the parser
    // (a setext heading there even starts with the definitions): they are read together, and
    // so is a block that leans on the container before it.
    const together = (before: RootContent, after: RootContent) =>
      (before.type === 'definition' && !blankBetween(text, base, before, after)) || leansOn(text, base, before, after);
    while (!whole && (size < blockSize || deep !== -1) && final > 0 && final < children.length && together(children[final - 1]!, children[final]!)) final -= 1;
    if (final === 0 && deep !== -1) {
      takeLong({ type: NESTED_TOO_DEEP }, startOf(children[0]!), true);
      continue;
    }
    if (final === 0) {
      size = larger(size);
      continue;
    }
    for (const [index, child] of children.slice(0, final).entries()) {
      const start = startOf(child);
      const leaning = index === 0 ? context !== undefined : leansOn(text, base, children[index - 1]!, child);
      // A block whose text ends with a line break (raw HTML running to the end) keeps it.
      const endOffset = base + child.position!.end.offset!;
      const end = text[endOffset - 1] === '\n' ? endOffset : lineEnd(text, Math.max(start, endOffset));
      const last = blocks.at(-1);
      // Blocks that share a line are one block.
      const silent = child.type === 'definition' || child.type === 'footnoteDefinition';
      if (last?.kind === 'markdown' && start < last.end) {
        const { silent: _, ...joined } = last;
        blocks[blocks.length - 1] = last.silent && silent ? { ...last, end: Math.max(last.end, end) } : { ...joined, end: Math.max(last.end, end) };
      } else {
        blocks.push({ kind: 'markdown', start, end, ...(silent && { silent }), ...(leaning && { leans: true as const }) });
      }
      gather(child, blocks.at(-1)!.start, found);
    }
    next = final < children.length ? startOf(children[final]!) : deep !== -1 ? deep : text.length;
    context = final < children.length && leansOn(text, base, children[final - 1]!, children[final]!) ? startOf(children[final - 1]!) : undefined;
    size = window;
    moved = true;
    // A fenced code block still open at the window's end is measured without parsing it,
    // so that a long one is not parsed in ever larger windows first.
    const open = children[final];
    if (open?.type === 'code' && base + open.position!.end.offset! >= end) {
      const fence = longBlock(text, open, next);
      if (fence.kind === 'code' && fence.end - fence.start > MARKDOWN_BLOCK) takeLong(open, next);
    }
  }
  const complete = next >= text.length && parted === undefined;
  return {
    text,
    blocks,
    next,
    complete,
    ...found,
    ...(context !== undefined && !complete && { context }),
    long: undefined,
    open: parted,
    ...(aside && { aside: true as const }),
    lineage: from.lineage,
  };
}

/** A scan's state, without its text's identity: what a worker is sent to read on from, and what it sends back. */
export type ScanStep = Pick<MarkdownScan, 'blocks' | 'next' | 'complete' | 'definitions' | 'footnoteLabels' | 'context' | 'open'>;

function shiftBlock<T extends MarkdownBlock>(block: T, by: number): T {
  const moved: MarkdownBlock = { ...block, start: block.start + by, end: block.end + by };
  if (isParted(block)) (moved as PartedBlock).parts = block.parts.map((part) => ({ ...part, start: part.start + by, end: part.end + by }));
  if (block.kind === 'table') (moved as Extract<MarkdownBlock, { kind: 'table' }>).head = block.head + by;
  return moved as T;
}

// A step's offsets moved by `by` characters: a worker is sent the text from a line on, and
// counts from there.
function shiftStep(step: ScanStep, by: number): ScanStep {
  return {
    blocks: step.blocks.map((block) => shiftBlock(block, by)),
    next: step.next + by,
    complete: step.complete,
    definitions: step.definitions.map((entry) => ({ ...entry, at: entry.at + by })),
    footnoteLabels: step.footnoteLabels.map((entry) => ({ ...entry, at: entry.at + by })),
    ...(step.context !== undefined && { context: step.context + by }),
    ...(step.open !== undefined && { open: { block: shiftBlock(step.open.block, by), at: step.open.at + by } }),
  };
}

/**
 * What a worker is sent for a scan that stopped `aside`: the text from the line where the
 * block it stopped at is read from, and the state to read on from, counted from there
 * (`base` in the whole text). The blocks read before are the page's own.
 */
export function asideRequest(scan: MarkdownScan): { base: number; text: string; step: ScanStep } {
  const base = lineStart(scan.text, Math.min(scan.context ?? scan.next, scan.open?.block.start ?? scan.next, scan.next));
  const step = shiftStep({ ...scan, blocks: [], definitions: [], footnoteLabels: [] }, -base);
  return { base, text: scan.text.slice(base), step };
}

/** The worker's side: one step more of the scan, reading blocks up to `MARKDOWN_LONGEST`. */
export function readAside(text: string, step: ScanStep): ScanStep {
  const read = scanMarkdown(text, { ...step, text, lineage: {} }, { budget: 1, blockSize: MARKDOWN_LONGEST });
  return { blocks: read.blocks, next: read.next, complete: read.complete, definitions: read.definitions, footnoteLabels: read.footnoteLabels, context: read.context, open: read.open };
}

/**
 * The scan that stopped `aside`, gone on past the block (or the part of a long list, table
 * or quote) that the worker was sent and did not read: it failed on it, or took too long.
 * That block is drawn as its text from there on.
 */
export function goOnPastUnread(scan: MarkdownScan): MarkdownScan {
  const { text } = scan;
  const blocks = [...scan.blocks];
  let next: number;
  if (scan.open !== undefined) {
    next = drawnAsText(text, blocks, scan.open, PARSE_FAILED);
  } else {
    const unread = longBlock(text, { type: PARSE_FAILED }, scan.next);
    blocks.push(unread);
    next = unread.end;
  }
  return { text, blocks, next, complete: next >= text.length, definitions: scan.definitions, footnoteLabels: scan.footnoteLabels, lineage: scan.lineage };
}

/** The scan that stopped `aside`, read on with what the worker read (`read`, counted from `base`). */
export function goOnFromAside(scan: MarkdownScan, base: number, read: ScanStep): MarkdownScan {
  const step = shiftStep(read, base);
  const complete = step.next >= scan.text.length && step.open === undefined;
  return {
    text: scan.text,
    blocks: [...scan.blocks, ...step.blocks],
    next: step.next,
    complete,
    definitions: [...scan.definitions, ...step.definitions],
    footnoteLabels: [...scan.footnoteLabels, ...step.footnoteLabels],
    ...(step.context !== undefined && !complete && { context: step.context }),
    open: step.open,
    lineage: scan.lineage,
  };
}
