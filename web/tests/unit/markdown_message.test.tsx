import { afterEach, describe, expect, it } from 'vitest';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import type { Image } from '../../src/documents/session_document';
import { cleanup, render } from './helpers/render';
import { TEST_PALETTE } from './helpers/palette';

afterEach(cleanup);

function show(text: string, images?: Image[]) {
  return render(
    <MarkdownMessage scheme={TEST_PALETTE} images={images}>
      {text}
    </MarkdownMessage>,
  ).container;
}

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('MarkdownMessage', () => {
  it('keeps prices as text and typesets backslash formulas', () => {
    const prices = show('Lunch was $5 and dinner $12.');
    expect(prices.textContent).toBe('Lunch was $5 and dinner $12.');
    expect(prices.querySelector('.katex')).toBeNull();

    const inline = show('Then \\(x^2\\) grows.');
    expect(inline.querySelector('p .katex')).not.toBeNull();
    expect(inline.querySelector('.katex-display')).toBeNull();

    const display = show('Then\\[x^2\\]grows.');
    expect(display.querySelector('.katex-display')).not.toBeNull();
    expect(display.querySelectorAll('p')).toHaveLength(2);

    const code = show('Run `echo $HOME$` now.');
    expect(code.querySelector('code')?.textContent).toBe('echo $HOME$');
    expect(code.querySelector('.katex')).toBeNull();
  });

  it('typesets double-dollar mathematics and shows a broken formula in error form', () => {
    expect(show('Area $$\\pi r^2$$ here.').querySelector('.katex')).not.toBeNull();
    const broken = show('$$\\frac{$$');
    expect(broken.querySelector('.katex-error, .katex')).not.toBeNull();
  });

  it('renders the GitHub extensions', () => {
    const page = show('| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n\nhttps://example.org\n\nNote[^1]\n\n[^1]: Foot.');
    expect(page.querySelector('table td')?.textContent).toBe('1');
    expect(page.querySelector('del')?.textContent).toBe('gone');
    expect(page.querySelector<HTMLInputElement>('input[type=checkbox]')?.checked).toBe(true);
    expect(page.querySelector('a[href="https://example.org"]')).not.toBeNull();
    expect(page.querySelector('section[data-footnotes]')?.textContent).toContain('Foot.');
  });

  it('shows raw HTML as text', () => {
    const page = show('Hi <b onclick="x()">there</b>\n\n<script>alert(1)</script>');
    expect(page.querySelector('b, script')).toBeNull();
    expect(page.textContent).toContain('<b onclick="x()">');
    expect(page.textContent).toContain('<script>alert(1)</script>');
  });

  it.each([
    ['numbers written 2 and 5', '2. two\n5. five', ['2', '5']],
    ['every item written as 1', '1. a\n1. b\n1. c', ['1', '1', '1']],
    ['parentheses', '3) a\n7) b', ['3', '7']],
  ])('numbers list items as written: %s', (_name, text, numbers) => {
    const items = [...show(text).querySelectorAll('ol > li')];
    expect(items.map((item) => item.getAttribute('value'))).toEqual(numbers);
  });

  it('falls back to the list numbering for items whose line does not start with a number', () => {
    const items = [...show('> 4. quoted\n> 9. more').querySelectorAll('ol > li')];
    expect(items.map((item) => item.getAttribute('value'))).toEqual([null, null]);
    expect(items[0]!.closest('ol')?.getAttribute('start')).toBe('4');
  });

  it('draws fenced code as a code block with its language and text', () => {
    const page = show('```ts\nconst a: number = 1;\n\n```\n\n```\nplain\n```\n\n```sh\necho hi\n```\n\nInline `x`.');
    const blocks = [...page.querySelectorAll('.code-block.content-card pre')];
    expect(blocks.map((pre) => [...pre.classList].find((name) => name.startsWith('language-')))).toEqual([
      'language-typescript',
      'language-markup',
      'language-bash',
    ]);
    expect(blocks[0]!.querySelectorAll('.code-line')).toHaveLength(2);
    expect(blocks[0]!.textContent).toBe('const a: number = 1;\n');
    expect(blocks[0]!.querySelector('.token.keyword')?.textContent).toBe('const');
    expect(blocks[2]!.querySelector('.token.keyword, .token.function')).toBeNull();
    expect(page.querySelector('p > code')?.textContent).toBe('x');
    expect(page.querySelectorAll('button[aria-label="Copy"]')).toHaveLength(3);
  });

  it('draws attached images in place by name and appends the ones the text does not use', () => {
    const images = [
      { name: 'my shot.png', src: PNG },
      { name: 'extra.png', src: PNG.replace('iVBOR', 'AAAA') },
      { name: 'my shot.png', src: 'data:image/png;base64,SECOND' },
    ];
    const page = show('Look: ![shot](<my shot.png>) done.', images);
    const shown = [...page.querySelectorAll('img.message-image')];
    // The first image of a name is the one referenced; a later one of the same name is appended.
    expect(shown.map((image) => image.getAttribute('src'))).toEqual([
      PNG,
      PNG.replace('iVBOR', 'AAAA'),
      'data:image/png;base64,SECOND',
    ]);
    expect(shown[0]!.closest('p')?.textContent).toContain('Look:');
    expect(shown[1]!.getAttribute('alt')).toBe('extra.png');
    expect(shown[1]!.closest('p')?.textContent).toBe('');
    expect(shown[0]!.getAttribute('loading')).toBe('lazy');
    expect(shown[0]!.closest('a')?.className).toBe('message-image-link');
  });

  it('names an attached image whose data has not arrived and drops sources of other types', () => {
    const page = show('![x](pending.png)', [
      { name: 'pending.png', src: '' },
      { name: 'page.html', src: 'data:text/html;base64,AAAA' },
    ]);
    const unavailable = [...page.querySelectorAll('code.message-image-unavailable')].map((code) => code.textContent);
    expect(unavailable).toEqual(['pending.png', 'page.html']);
    expect(page.querySelector('img')).toBeNull();
  });

  it('shows the alt text of an image with a relative source and loads web images', () => {
    const page = show('![diagram](docs/d.png) ![](other.png) ![cat](https://example.org/cat.png)');
    expect(page.querySelector('code.message-image-unavailable')?.textContent).toBe('diagram');
    expect(page.querySelectorAll('code.message-image-unavailable')).toHaveLength(1);
    const image = page.querySelector('img.message-image');
    expect(image?.getAttribute('src')).toBe('https://example.org/cat.png');
    const link = image?.closest('a');
    expect(link?.getAttribute('href')).toBe('https://example.org/cat.png');
    expect(link?.getAttribute('target')).toBe('_blank');
    expect(link?.getAttribute('rel')).toBe('noopener noreferrer');
  });

  it('does not wrap an image inside a link in a second link', () => {
    const page = show('[![cat](https://example.org/cat.png)](https://example.org/page)');
    expect(page.querySelectorAll('a')).toHaveLength(1);
    expect(page.querySelector('a')?.getAttribute('href')).toBe('https://example.org/page');
  });

  it('removes unsafe link targets', () => {
    const link = show('[x](javascript:alert(1))').querySelector('a');
    expect(link?.getAttribute('href')).toBe('');
  });
});
