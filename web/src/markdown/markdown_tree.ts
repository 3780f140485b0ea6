// A tree made off the page's thread (markdown_pipeline.ts `blockTree`), finished and drawn
// as the renderer draws the trees it makes itself: its formulas typeset, the message's
// images put in, raw HTML as text, every URL through `urlTransform`, and the elements made
// with the same components.

import type { Element, ElementContent, Root as HastRoot, Text } from 'hast';
import { toJsxRuntime, type Components as JsxComponents } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import type { ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import type { Components } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import { unified, type PluggableList } from 'unified';
import { visit } from 'unist-util-visit';
import { TEXT_PIECE } from '../controls/drawing_limits';
import { estimatedLines } from '../controls/text_pieces';
import type { Image } from '../documents/session_document';
import { attachmentImagesPlugin } from './attachment_images_plugin';
import { urlTransform } from './url_transform';

/** The steps the page runs after the tree is made: the formulas, then the message's images. */
export function finishingPlugins(images: readonly Image[] | undefined, whole: boolean): PluggableList {
  return [rehypeKatex, attachmentImagesPlugin(images ?? [], whole)];
}

/** A tree made by `blockTree` (left as it is), finished and drawn with `components`. */
export function drawTree(made: HastRoot, images: readonly Image[] | undefined, whole: boolean, components: Components): ReactNode {
  const tree = unified().use(finishingPlugins(images, whole)).runSync(structuredClone(made)) as HastRoot;
  visit(tree, (node, index, parent) => {
    if (node.type === 'raw' && parent !== undefined && typeof index === 'number') {
      parent.children[index] = { type: 'text', value: node.value };
      return index;
    }
    if (node.type !== 'element') return undefined;
    const element = node as Element;
    for (const [key, tags] of Object.entries(urlAttributes)) {
      if (Object.hasOwn(element.properties, key) && (tags === null || tags.includes(element.tagName))) {
        element.properties[key] = urlTransform(String(element.properties[key] || ''), key, element);
      }
    }
    return undefined;
  });
  visit(tree, 'element', (element: Element) => {
    if (element.tagName === 'p') element.children = element.children.flatMap(linePieces);
  });
  return toJsxRuntime(tree, { Fragment, components: components as JsxComponents, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true });
}

// A paragraph keeps its line breaks; one of a long log is one text of thousands of lines,
// which the browser would lay out whole. The whole lines inside a long text are drawn as
// pieces that it lays out only near the view (`text-piece`, as `LongText` draws them): each
// piece a box of its own lines, standing where the line break before it stood, and the
// line break after the last where that stood, so that the lines fall as they did.
function linePieces(node: ElementContent): ElementContent[] {
  if (node.type !== 'text' || node.value.length <= TEXT_PIECE) return [node];
  const text = node.value;
  const first = text.indexOf('\n');
  const last = text.lastIndexOf('\n');
  if (first === last) return [node];
  const out: ElementContent[] = [];
  if (first > 0) out.push({ type: 'text', value: text.slice(0, first) } satisfies Text);
  let start = first + 1;
  while (start <= last) {
    // Whole lines up to a piece's length; a longer line is a piece alone.
    let end = text.lastIndexOf('\n', start + TEXT_PIECE);
    if (end < start || end > last) end = Math.min(last, text.indexOf('\n', start));
    const lines = text.slice(start, end);
    out.push({ type: 'element', tagName: 'span', properties: { className: ['text-piece'], style: `--piece-lines: ${estimatedLines(lines)}` }, children: [{ type: 'text', value: lines }] });
    start = end + 1;
  }
  if (last < text.length - 1) out.push({ type: 'text', value: text.slice(last + 1) } satisfies Text);
  return out;
}
