import type { Plugin } from 'vite';

// The page shell paints its own frame at once; the stylesheet should not hold that
// back. A stylesheet link in the head blocks every paint until it has arrived, one in
// the body only what follows it, so the built page's links move to the body's end.
// The application waits for them before it draws (main.tsx).

const STYLESHEET_LINK = /[ \t]*<link rel="stylesheet"[^>]*>\n?/g;

export function moveStylesheetsToBody(html: string): string {
  const links = html.match(STYLESHEET_LINK) ?? [];
  if (links.length === 0) return html;
  const moved = links.map((link) => `    ${link.trim()}\n`).join('');
  return html.replace(STYLESHEET_LINK, '').replace(/([ \t]*)<\/body>/, `${moved}$1</body>`);
}

export function paintFirst(): Plugin {
  return {
    name: 'tidewharf-paint-first',
    apply: 'build',
    transformIndexHtml: { order: 'post', handler: moveStylesheetsToBody },
  };
}
