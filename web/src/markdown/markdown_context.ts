// What each block of a message needs to know of the whole text to be drawn as the whole
// text would draw it: the definitions (markdown_blocks.ts finds them), the number that
// each footnote call shows, and the footnotes themselves, which are drawn once at the end.

import type { Definition, FootnoteDefinition, FootnoteReference, Node, Parent, Root } from 'mdast';
import { normalizeIdentifier } from 'micromark-util-normalize-identifier';
import { normalizeUri } from 'micromark-util-sanitize-uri';
import { MARKDOWN_BLOCK } from '../controls/drawing_limits';
import { parseMarkdown, type KnownDefinitions } from './known_definitions';
import { isParted, parsedFrom, partSource, type MarkdownScan } from './markdown_blocks';

/** A footnote call's number and, for a footnote called again, which call this is. */
export type FootnoteCall = { counter: number; reuse: number };

export type MarkdownContext = {
  known: KnownDefinitions;
  /** The footnote calls of the text by their offset in it. */
  footnoteCalls: ReadonlyMap<number, FootnoteCall>;
  /**
   * A tree whose footnote section is the one the whole text draws: the text's definitions,
   * its calls in order, then its footnotes (their positions those of the whole text); none
   * without calls.
   */
  footnotes: Root | null;
  /** The image sources the text draws, as the renderer writes them. */
  imageSources: ReadonlySet<string>;
};

export const EMPTY_CONTEXT: MarkdownContext = {
  known: { links: [], linkLabels: [], footnoteLabels: [] },
  footnoteCalls: new Map(),
  footnotes: null,
  imageSources: new Set(),
};

function knownDefinitions(scan: MarkdownScan): KnownDefinitions {
  const links: Definition[] = [];
  const seen = new Set<string>();
  for (const { node } of scan.definitions) {
    const id = node.identifier.toUpperCase();
    if (seen.has(id)) continue;
    seen.add(id);
    links.push(node);
  }
  return {
    links,
    linkLabels: scan.definitions.map(({ node }) => normalizeIdentifier(node.label ?? node.identifier)),
    footnoteLabels: scan.footnoteLabels.map(({ label }) => label),
  };
}

// Positions made those of the whole text, for a block that starts at `offset` on `line`.
function shift(node: Node, offset: number, line: number) {
  const { position } = node;
  if (position) {
    node.position = {
      start: { ...position.start, line: position.start.line + line - 1, offset: (position.start.offset ?? 0) + offset },
      end: { ...position.end, line: position.end.line + line - 1, offset: (position.end.offset ?? 0) + offset },
    };
  }
  for (const child of (node as Partial<Parent>).children ?? []) shift(child, offset, line);
}

type Walked = { calls: FootnoteReference[]; images: Node[] };

// The footnote calls and images of a tree in the order the renderer meets them; a
// footnote's own content is drawn later, with the footnotes.
function walk(node: Node, into: Walked, footnotes: FootnoteDefinition[] | null) {
  if (node.type === 'footnoteReference') into.calls.push(node as FootnoteReference);
  else if (node.type === 'image' || node.type === 'imageReference') into.images.push(node);
  else if (node.type === 'footnoteDefinition' && footnotes !== null) {
    footnotes.push(node as FootnoteDefinition);
    return;
  }
  for (const child of (node as Partial<Parent>).children ?? []) walk(child, into, footnotes);
}

type Stretch = { source: string; offset: number; from: number };

// The stretches of a text that are parsed as Markdown, in order: `offset` is where the
// source parsed stands in the text, and what it draws begins at `from`. A block is parsed
// with the blocks that lean on it, as it is drawn.
function* parsedStretches(scan: MarkdownScan): Generator<Stretch> {
  const { blocks, text } = scan;
  for (let index = 0; index < blocks.length; index += 1) {
    const block = blocks[index]!;
    if (block.kind === 'markdown') {
      const offset = parsedFrom(blocks, index);
      let end = block.end;
      for (let next = blocks[index + 1]; next?.kind === 'markdown' && next.leans; next = blocks[index + 1]) {
        end = next.end;
        index += 1;
      }
      yield { source: text.slice(offset, end), offset, from: block.start };
    }
    if (!isParted(block)) continue;
    for (const part of block.parts) yield { ...partSource(text, block, part), from: part.start };
  }
}

/** A stretch too long to parse on the page: where it stands in the text, and its source. */
export type LongStretch = { offset: number; source: string };

/** The syntax tree of a long stretch parsed elsewhere with what the text knows, when there is one. */
export type ParsedAside = (stretch: LongStretch, known: KnownDefinitions) => Root | undefined;

/** What the context of a text waits for: the trees of its long stretches, parsed in a worker with what the text knows. */
export type ContextAside = { known: KnownDefinitions; stretches: readonly LongStretch[] };

/**
 * The context of a fully scanned text. Only blocks that hold a footnote call or an image
 * are parsed again (images only when `images` is asked for), with the whole text's
 * definitions known. Those longer than what the page parses at once are taken from
 * `parsedAside`, and while one is missing there the result is what must be parsed
 * elsewhere first.
 */
export function markdownContext(scan: MarkdownScan, images: boolean, parsedAside: ParsedAside = () => undefined): MarkdownContext | ContextAside {
  const known = knownDefinitions(scan);
  const footnotes = known.footnoteLabels.length > 0;
  if (!footnotes && !images) return { ...EMPTY_CONTEXT, known };
  const wanted = (source: string) => (footnotes && source.includes('[^')) || (images && source.includes('!['));
  const missing = [...parsedStretches(scan)].filter((stretch) => stretch.source.length > MARKDOWN_BLOCK && wanted(stretch.source) && parsedAside(stretch, known) === undefined);
  if (missing.length > 0) return { known, stretches: missing.map(({ offset, source }) => ({ offset, source })) };
  const body: Walked = { calls: [], images: [] };
  const definitions: FootnoteDefinition[] = [];
  const offsets = new Map<FootnoteReference, number>();
  let line = 1;
  let counted = 0;
  for (const { source, offset, from } of parsedStretches(scan)) {
    if (!wanted(source)) continue;
    for (let at = scan.text.indexOf('\n', counted); at !== -1 && at < offset; at = scan.text.indexOf('\n', at + 1)) line += 1;
    counted = Math.max(counted, offset);
    const tree = source.length > MARKDOWN_BLOCK ? parsedAside({ offset, source }, known)! : parseMarkdown(source, known);
    const calls = body.calls.length;
    const found = definitions.length;
    const imagesFound = body.images.length;
    walk(tree, body, definitions);
    // The header of a table drawn in parts is drawn once, with its first part.
    const drawn = (node: Node) => offset + (node.position?.start.offset ?? 0) >= from;
    body.calls.splice(calls, Infinity, ...body.calls.slice(calls).filter(drawn));
    body.images.splice(imagesFound, Infinity, ...body.images.slice(imagesFound).filter(drawn));
    definitions.splice(found, Infinity, ...definitions.slice(found).filter(drawn));
    for (const call of body.calls.slice(calls)) offsets.set(call, offset + (call.position?.start.offset ?? 0));
    // Moved as copies: a tree parsed aside is kept, and read again for the next context.
    definitions.splice(found, Infinity, ...definitions.slice(found).map((definition) => {
      const moved = structuredClone(definition);
      shift(moved, offset, line);
      return moved;
    }));
  }

  const footnoteCalls = new Map<number, FootnoteCall>();
  const order: string[] = [];
  const counts = new Map<string, number>();
  for (const call of body.calls) {
    const id = call.identifier.toUpperCase();
    const reuse = (counts.get(id) ?? 0) + 1;
    counts.set(id, reuse);
    if (reuse === 1) order.push(id);
    footnoteCalls.set(offsets.get(call)!, { counter: order.indexOf(id) + 1, reuse });
  }

  // The footnotes drawn: those called, and those called from a footnote drawn, in turn.
  const byId = new Map<string, FootnoteDefinition>();
  for (const definition of definitions) if (!byId.has(definition.identifier.toUpperCase())) byId.set(definition.identifier.toUpperCase(), definition);
  const drawn = [...order];
  const imageNodes = [...body.images];
  for (let index = 0; index < drawn.length; index += 1) {
    const definition = byId.get(drawn[index]!);
    if (!definition) continue;
    const inner: Walked = { calls: [], images: [] };
    walk({ type: 'root', children: definition.children } as Root, inner, null);
    imageNodes.push(...inner.images);
    for (const call of inner.calls) if (!drawn.includes(call.identifier.toUpperCase())) drawn.push(call.identifier.toUpperCase());
  }

  const linkById = new Map(known.links.map((link) => [link.identifier.toUpperCase(), link]));
  const imageSources = new Set<string>();
  for (const node of imageNodes) {
    const url = node.type === 'image' ? (node as unknown as { url: string }).url : (linkById.get(String((node as unknown as { identifier: string }).identifier).toUpperCase())?.url ?? '');
    imageSources.add(normalizeUri(url));
  }

  const footnoteTree: Root | null =
    body.calls.length === 0
      ? null
      : {
          type: 'root',
          children: [
            ...known.links,
            { type: 'paragraph', children: body.calls.map((call) => ({ type: 'footnoteReference', identifier: call.identifier, label: call.label })) },
            ...definitions,
          ],
        };
  return { known, footnoteCalls, footnotes: footnoteTree, imageSources };
}
