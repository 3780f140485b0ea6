// @vitest-environment node
import type { Element } from 'hast';
import fc from 'fast-check';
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

  // The same rewriting done the plain way: each opener searched for its closing through the
  // rest of the text, the prose rewritten by regular expressions.
  function searchingEachOpener(text: string): string {
    const prose = (part: string) =>
      part
        .replace(/(?<![\\$])\$(?!\$)/g, '\\$')
        .replace(/(?<!\\)\\\[([\s\S]*?)(?<!\\)\\\]/g, (_match, body: string) => `\n\n$$\n${body.trim()}\n$$\n\n`)
        .replace(/(?<!\\)\\\(([\s\S]*?)(?<!\\)\\\)/g, (_match, body: string) => `$${body}$`);
    const fenceEnd = (start: number) => {
      const lineEnd = text.indexOf('\n', start);
      const open = /^ {0,4}(`{3,}|~{3,})/.exec(text.slice(start, lineEnd < 0 ? undefined : lineEnd));
      if (!open) return undefined;
      if (lineEnd < 0) return text.length;
      const closing = new RegExp(`^ {0,4}${open[1]![0] === '`' ? '`' : '~'}{${open[1]!.length},}[ \\t]*$`);
      for (let at = lineEnd + 1; at < text.length; ) {
        const next = text.indexOf('\n', at);
        if (closing.test(text.slice(at, next < 0 ? undefined : next))) return next < 0 ? text.length : next + 1;
        if (next < 0) break;
        at = next + 1;
      }
      return text.length;
    };
    const spanEnd = (start: number) => {
      let runEnd = start;
      while (text[runEnd] === '`') runEnd += 1;
      const run = text.slice(start, runEnd);
      for (let from = runEnd; ; ) {
        const found = text.indexOf(run, from);
        if (found < 0) return undefined;
        if (text[found - 1] !== '`' && text[found + run.length] !== '`') return found + run.length;
        from = found + 1;
      }
    };
    let out = '';
    let copied = 0;
    for (let at = 0; at < text.length; ) {
      let end = at === 0 || text[at - 1] === '\n' ? fenceEnd(at) : undefined;
      if (end === undefined && text[at] === '`') end = spanEnd(at);
      if (end === undefined) {
        at += 1;
        continue;
      }
      out += prose(text.slice(copied, at)) + text.slice(at, end);
      copied = at = end;
    }
    return out + prose(text.slice(copied));
  }

  it('rewrites every text as searching each opener through the rest of the text does', () => {
    const texts = fc.string({ unit: fc.constantFrom('\\', '[', ']', '(', ')', '$', '`', '``', '```', '~~~', 'a', ' ', '\n'), maxLength: 40 });
    fc.assert(
      fc.property(texts, (text) => {
        expect(protectMath(text)).toBe(searchingEachOpener(text));
      }),
      { numRuns: 3000 },
    );
  });

  it('does work in proportion to a text full of openers that close nothing', () => {
    // 100,000 of each: searched once per opener, the rest of the text each time, this would
    // take minutes.
    const delimiters = '\\[ \\( $ '.repeat(100_000);
    expect(protectMath(delimiters)).toBe('\\[ \\( \\$ '.repeat(100_000));
    // Backtick runs of 1 to 1,500 in a row, none closed by a later run of its own length.
    const runs = Array.from({ length: 1_500 }, (_, index) => `${'`'.repeat(index + 1)} $`).join(' ');
    expect(protectMath(runs)).toBe(runs.replaceAll('$', '\\$'));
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
