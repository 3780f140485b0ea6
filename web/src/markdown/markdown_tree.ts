// A tree made off the page's thread (markdown_pipeline.ts `blockTree`), finished and drawn
// as the renderer draws the trees it makes itself: its formulas typeset, the message's
// images put in, raw HTML as text, every URL through `urlTransform`, and the elements made
// with the same components.

import type { Element, Root as HastRoot } from 'hast';
import { toJsxRuntime, type Components as JsxComponents } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import type { ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import type { Components } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import { unified, type PluggableList } from 'unified';
import { visit } from 'unist-util-visit';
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
  return toJsxRuntime(tree, { Fragment, components: components as JsxComponents, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true });
}
