import type { Element } from 'hast';
import { describe, expect, it } from 'vitest';
import { wrapIndent } from '../../src/markdown/code_line';
import { languageAlias } from '../../src/markdown/language_alias';
import { protectMath } from '../../src/markdown/protect_math';
import { urlTransform } from '../../src/markdown/url_transform';

const element = (tagName: string): Element => ({ type: 'element', tagName, properties: {}, children: [] });

describe('protectMath', () => {
  it.each([
    ['two prices', 'It costs $5 or $10.', 'It costs \\$5 or \\$10.'],
    ['escaped dollar', 'a \\$5 b', 'a \\$5 b'],
    ['double dollars stay', 'see $$x^2$$ here', 'see $$x^2$$ here'],
    ['inline parentheses', 'so \\(a + b\\) holds', 'so $a + b$ holds'],
    ['untrimmed inline', '\\( x \\)', '$ x $'],
    ['display brackets', 'so\\[ x^2\n \\]end', 'so\n\n$$\nx^2\n$$\n\nend'],
    ['escaped opener', '\\\\(x\\)', '\\\\(x\\)'],
    ['dollar inside inline math is escaped first', '\\($x\\)', '$\\$x$'],
    ['code span', 'pay `$x$` now $1', 'pay `$x$` now \\$1'],
    ['double-backtick span holding a backtick', '``a ` $b`` $c', '``a ` $b`` \\$c'],
    ['unmatched backtick', 'a ` $b', 'a ` \\$b'],
    ['unmatched run lets its next backtick open a span', '``$x` $y', '``$x` \\$y'],
    ['fenced block', '$a\n```\n$b\n```\n$c', '\\$a\n```\n$b\n```\n\\$c'],
    ['tilde fence with longer close', '~~~\n$b\n~~~~  \n$c', '~~~\n$b\n~~~~  \n\\$c'],
    ['shorter closing run does not close', '````\n$b\n```\n$c', '````\n$b\n```\n$c'],
    ['other fence sign does not close', '```\n$b\n~~~\n$c', '```\n$b\n~~~\n$c'],
    ['unclosed fence protects the rest', 'x $1\n```js\n$a\n\\(b\\)', 'x \\$1\n```js\n$a\n\\(b\\)'],
    ['fence without a line feed', '```$a', '```$a'],
    ['indented fence', '    ```\n$a\n    ```\n$b', '    ```\n$a\n    ```\n\\$b'],
  ])('%s', (_name, input, expected) => {
    expect(protectMath(input)).toBe(expected);
  });
});

describe('languageAlias', () => {
  it.each([
    ['console', 'bash'],
    ['SH', 'bash'],
    ['shell', 'bash'],
    ['js', 'javascript'],
    ['TS', 'typescript'],
    ['text', 'markup'],
    ['plaintext', 'markup'],
    ['Python', 'python'],
  ])('%s becomes %s', (name, expected) => {
    expect(languageAlias(name)).toBe(expected);
  });
});

describe('urlTransform', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  it.each([
    ['href', 'a', 'C:%5Cwork%5Cnotes.txt', 'C:%5Cwork%5Cnotes.txt'],
    ['href', 'a', 'd:/work/notes.txt', 'd:/work/notes.txt'],
    ['href', 'a', 'notes/a.md', 'notes/a.md'],
    ['href', 'a', '#section', '#section'],
    ['href', 'a', 'https://example.org/x', 'https://example.org/x'],
    ['href', 'a', 'mailto:a@example.org', 'mailto:a@example.org'],
    ['href', 'a', 'javascript:alert(1)', ''],
    ['href', 'a', png, ''],
    ['src', 'img', png, png],
    ['src', 'img', 'DATA:IMAGE/WEBP;BASE64,AAAA', 'DATA:IMAGE/WEBP;BASE64,AAAA'],
    ['src', 'img', 'data:image/png;base64,AA==', 'data:image/png;base64,AA=='],
    ['src', 'img', 'data:image/png;base64,AA===', ''],
    ['src', 'img', 'data:image/png;base64,AA AA', ''],
    ['src', 'img', 'data:image/bmp;base64,AAAA', ''],
    ['src', 'img', 'data:text/html;base64,AAAA', ''],
    ['src', 'img', 'pictures/cat.png', ''],
    ['src', 'img', 'C:%5Ccat.png', ''],
    ['src', 'img', 'HTTPS://example.org/cat.png', 'HTTPS://example.org/cat.png'],
    ['src', 'img', 'http://example.org/cat.png', 'http://example.org/cat.png'],
  ])('%s of %s: %s', (key, tag, url, expected) => {
    expect(urlTransform(url, key, element(tag))).toBe(expected);
  });
});

describe('wrapIndent', () => {
  it.each([
    ['x', 2],
    ['  x', 4],
    ['\tx', 4],
    [' \tx', 4],
    ['\t \tx', 6],
    ['   ', 5],
    ['', 2],
  ])('%j hangs by %i', (text, expected) => {
    expect(wrapIndent(text)).toBe(expected);
  });
});
