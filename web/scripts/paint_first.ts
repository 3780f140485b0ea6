import type { Plugin } from 'vite';

// The page shell paints its own frame at once; the stylesheet and the script should
// not hold that back. A stylesheet link blocks painting, and even a deferred script in
// the head delays the first paint, so the built page only preloads its stylesheets
// and asks for everything at the end of the body. The application applies the
// stylesheets and waits for them before it draws (main.tsx).

const STYLESHEET_LINK = /[ \t]*<link rel="stylesheet"([^>]*)>\n?/g;
const MODULE_SCRIPT = /[ \t]*<script type="module"[^>]*><\/script>\n?/g;

export function deferStylesheets(html: string): string {
  const links = [...html.matchAll(STYLESHEET_LINK)].map(([, attributes]) => `<link rel="preload" as="style"${attributes}>`);
  const scripts = (html.match(MODULE_SCRIPT) ?? []).map((script) => script.trim());
  if (links.length === 0 && scripts.length === 0) return html;
  const moved = [...links, ...scripts].map((tag) => `    ${tag}\n`).join('');
  return html
    .replace(STYLESHEET_LINK, '')
    .replace(MODULE_SCRIPT, '')
    .replace(/([ \t]*)<\/body>/, `${moved}$1</body>`);
}

export function paintFirst(): Plugin {
  return {
    name: 'tidewharf-paint-first',
    apply: 'build',
    transformIndexHtml: { order: 'post', handler: deferStylesheets },
  };
}
