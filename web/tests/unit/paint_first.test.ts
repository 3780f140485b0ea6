// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { deferStylesheets } from '../../scripts/paint_first';

describe('deferStylesheets', () => {
  it('preloads every stylesheet and asks for it, then the script, at the end of the body', () => {
    const html = [
      '<html><head>',
      '    <script type="module" src="/a.js"></script>',
      '    <link rel="stylesheet" crossorigin href="/one.css">',
      '    <link rel="stylesheet" href="/two.css">',
      '  </head><body>',
      '    <div id="root"><p>Loading</p></div>',
      '  </body></html>',
    ].join('\n');
    const moved = deferStylesheets(html);
    const head = moved.slice(0, moved.indexOf('</head>'));
    expect(head).not.toContain('stylesheet');
    expect(head).not.toContain('<script');
    const body = moved.slice(moved.indexOf('<body>'));
    expect(body).toContain('<link rel="preload" as="style" crossorigin href="/one.css">');
    expect(body).not.toContain('rel="stylesheet"');
    const order = ['id="root"', '/one.css', '/two.css', '/a.js', '</body>'].map((text) => body.indexOf(text));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(order).not.toContain(-1);
  });

  it('leaves a page without stylesheets as it is', () => {
    const html = '<html><head><link rel="icon" href="/i.png"></head><body></body></html>';
    expect(deferStylesheets(html)).toBe(html);
  });
});
