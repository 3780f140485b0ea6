import { describe, expect, it } from 'vitest';
import { moveStylesheetsToBody } from '../../scripts/paint_first';

describe('moveStylesheetsToBody', () => {
  it('moves every stylesheet link from the head to the end of the body, in order', () => {
    const html = [
      '<html><head>',
      '    <script type="module" src="/a.js"></script>',
      '    <link rel="stylesheet" crossorigin href="/one.css">',
      '    <link rel="stylesheet" href="/two.css">',
      '  </head><body>',
      '    <div id="root"><p>Loading</p></div>',
      '  </body></html>',
    ].join('\n');
    const moved = moveStylesheetsToBody(html);
    expect(moved.slice(0, moved.indexOf('</head>'))).not.toContain('stylesheet');
    const body = moved.slice(moved.indexOf('<body>'));
    expect(body.indexOf('id="root"')).toBeLessThan(body.indexOf('/one.css'));
    expect(body.indexOf('/one.css')).toBeLessThan(body.indexOf('/two.css'));
    expect(body.indexOf('/two.css')).toBeLessThan(body.indexOf('</body>'));
  });

  it('leaves a page without stylesheets as it is', () => {
    const html = '<html><head><link rel="icon" href="/i.png"></head><body></body></html>';
    expect(moveStylesheetsToBody(html)).toBe(html);
  });
});
