// The steps that turn a block of a message into the tree that is drawn, as the renderer
// runs them for a whole text: parsing with the GFM and mathematics extensions, what the
// block must know of the rest of its text, and the HTML tree. They run on the page for a
// block parsed at once, and in a worker (markdown_worker.ts) for a longer one; the page then
// typesets the formulas and draws the tree (markdown_tree.ts) as the renderer would.

import type { Element, Root as HastRoot } from 'hast';
import type { FootnoteReference, Root } from 'mdast';
import { defaultHandlers, type State } from 'mdast-util-to-hast';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkParse from 'remark-parse';
import remarkRehype, { type Options as RemarkRehypeOptions } from 'remark-rehype';
import { unified, type PluggableList } from 'unified';
import { knownDefinitionsPlugin, type KnownDefinitions } from './known_definitions';
import type { FootnoteCall } from './markdown_context';

const REMARK_PLUGINS: PluggableList = [remarkGfm, remarkMath];

/** Where a block stands in the text of its message, and what it knows of that text. */
export type BlockPlace = {
  /** The block's offset in the text. */
  offset: number;
  known: KnownDefinitions;
  /** The text's footnote calls by their offset in it. */
  calls: ReadonlyMap<number, FootnoteCall>;
};

/**
 * What of a part of a long list, table or quote is drawn: a list's items, drawn as the
 * items of a list as loose as the whole one, a quote's blocks, or a table's header or
 * body rows; or, for blocks parsed after the last part of a long list or quote that they
 * lean on, what follows that part (its first `skip` characters).
 */
export type PartShape = { kind: 'items'; loose?: boolean } | { kind: 'head' | 'rows' } | { kind: 'after'; skip: number };

export const LOOSE_ITEMS: PartShape = { kind: 'items', loose: true };
export const TIGHT_ITEMS: PartShape = { kind: 'items', loose: false };
export const TABLE_HEAD: PartShape = { kind: 'head' };
export const TABLE_ROWS: PartShape = { kind: 'rows' };
export const QUOTED_BLOCKS: PartShape = { kind: 'items' };

// A footnote call drawn with the number and back-reference it has in the whole text: the
// renderer's own drawing, told how many footnotes and calls came before. The footnotes
// themselves are drawn once, at the end of the message (`MarkdownFootnotes`).
function numberedFootnoteCall(place: BlockPlace) {
  return (state: State, node: FootnoteReference) => {
    const call = place.calls.get(place.offset + (node.position?.start.offset ?? -1));
    if (call === undefined) return defaultHandlers.footnoteReference(state, node);
    const id = node.identifier.toUpperCase();
    state.footnoteOrder = Array<string>(call.counter - 1).fill('');
    if (call.reuse > 1) {
      state.footnoteOrder.push(id);
      state.footnoteCounts.set(id, call.reuse - 1);
    } else {
      state.footnoteCounts.delete(id);
    }
    const drawn = defaultHandlers.footnoteReference(state, node);
    state.footnoteOrder = [];
    state.footnoteCounts.clear();
    return drawn;
  };
}

// Whether items are drawn loose depends on the whole list, not on the items parsed.
function listLoosenessPlugin(loose: boolean) {
  return () => (tree: Root) => {
    for (const node of tree.children) if (node.type === 'list') node.spread = loose;
  };
}

// Keeps of the drawn part only what it adds to the list or table drawn around it.
function partPlugin(shape: PartShape) {
  return () => (tree: HastRoot) => {
    const index = tree.children.findIndex((node) => node.type === 'element');
    const element = tree.children[index] as Element | undefined;
    if (element === undefined) return;
    if (shape.kind === 'after') {
      // The line break after the list or quote is drawn by the message, between the pieces.
      const next = tree.children[index + 1];
      tree.children = tree.children.slice(next?.type === 'text' && next.value.trim() === '' ? index + 2 : index + 1);
      return;
    }
    if (shape.kind === 'items') {
      // The first line break in the list or quote is drawn by the one around the parts.
      tree.children = element.children.slice(element.children[0]?.type === 'text' ? 1 : 0);
      return;
    }
    const section = element.children.find((node): node is Element => node.type === 'element' && node.tagName === (shape.kind === 'head' ? 'thead' : 'tbody'));
    // A table holds no text between its rows, as the renderer draws a whole table.
    tree.children = shape.kind === 'head' ? (section ? [section] : []) : (section?.children ?? []).filter((node) => node.type === 'element');
  };
}

/**
 * The steps before the formulas are typeset, for a whole text (no `place`) or for a block
 * of one: the parser's plugins, the options of the step to HTML, and the step that keeps
 * what a part of a long list, table or quote draws.
 */
export type BlockSteps = { remarkPlugins: PluggableList; remarkRehypeOptions: RemarkRehypeOptions | undefined; shapePlugins: PluggableList };

export function blockSteps(place: BlockPlace | undefined, shape: PartShape | undefined): BlockSteps {
  const shapePlugins = shape ? [partPlugin(shape)] : [];
  if (place === undefined) return { remarkPlugins: REMARK_PLUGINS, remarkRehypeOptions: undefined, shapePlugins };
  const known = [...REMARK_PLUGINS, knownDefinitionsPlugin(place.known)];
  return {
    remarkPlugins: shape?.kind === 'items' && shape.loose !== undefined ? [...known, listLoosenessPlugin(shape.loose)] : known,
    remarkRehypeOptions: { handlers: { footnoteReference: numberedFootnoteCall(place) } },
    shapePlugins,
  };
}

/**
 * The HTML tree of a block before its formulas are typeset: what a worker makes of a block
 * too long to parse on the page, with the options the renderer gives the same steps.
 */
export function blockTree(text: string, place: BlockPlace | undefined, shape: PartShape | undefined): HastRoot {
  const { remarkPlugins, remarkRehypeOptions, shapePlugins } = blockSteps(place, shape);
  const processor = unified()
    .use(remarkParse)
    .use(remarkPlugins)
    .use(remarkRehype, { ...remarkRehypeOptions, allowDangerousHtml: true })
    .use(shapePlugins);
  return processor.runSync(processor.parse(text), text) as HastRoot;
}
