import type { Plugin } from 'vite';

/**
 * Puts `element` where the page shell's `marker` comment stands; a shell without
 * the marker is refused with `missing`, so that a renamed comment cannot silently
 * drop what the first paint needs.
 */
export function replaceShellMarker(html: string, marker: string, element: string, missing: string): string {
  if (!html.includes(marker)) throw new Error(missing);
  return html.replace(marker, element);
}

/** A build step that writes into the page shell before anything else transforms it. */
export function shellPlugin(name: string, insert: (html: string) => string): Plugin {
  return { name, transformIndexHtml: { order: 'pre', handler: insert } };
}
