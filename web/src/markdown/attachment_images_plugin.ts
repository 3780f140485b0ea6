import type { Element, Root } from 'hast';
import { normalizeUri } from 'micromark-util-sanitize-uri';
import { visit } from 'unist-util-visit';
import type { Image } from '../documents/session_document';

/** The message's images indexed by name as the text refers to them; the first of a name wins. */
export function imagesByName(images: readonly Image[]): Map<string, Image> {
  const byName = new Map<string, Image>();
  for (const image of images) {
    const key = normalizeUri(image.name);
    if (key !== '' && !byName.has(key)) byName.set(key, image);
  }
  return byName;
}

// Points image references at the message's own images by name and appends the images
// that the text does not mention (unless the tree is only a part of the message's text).
export function attachmentImagesPlugin(images: readonly Image[], append = true) {
  return () => (tree: Root) => {
    const byName = imagesByName(images);
    const used = new Set<Image>();
    visit(tree, 'element', (node: Element) => {
      if (node.tagName !== 'img') return;
      const image = typeof node.properties.src === 'string' ? byName.get(node.properties.src) : undefined;
      if (!image) return;
      node.properties.src = image.src;
      if (image.src === '') node.properties.alt = image.name;
      used.add(image);
    });
    for (const image of append ? images : []) {
      if (used.has(image)) continue;
      tree.children.push({
        type: 'element',
        tagName: 'p',
        properties: {},
        children: [{ type: 'element', tagName: 'img', properties: { src: image.src, alt: image.name }, children: [] }],
      });
    }
  };
}
