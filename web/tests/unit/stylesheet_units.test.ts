// @vitest-environment node
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// The font size setting scales the whole interface because every length is in rem.
// Pixel lengths are kept only for hairlines and for the limits that are pixels by
// nature (the narrow-window query, the content limits, the popup's gap to the window).

const SOURCE = path.resolve(__dirname, '../../src');
const HAIRLINE = /^(border(-[a-z]+)*|stroke-width)$/;
const PIXEL_BY_NATURE = new Map<string, string[]>([
  ['--ui-font-size', ['13px']],
  ['--mono-font-size', ['13px']],
  ['--content-limit', ['min(900px, 70vw)', 'min(1280px, 85vw)']],
  ['margin', ['4px 0']],
  ['max-width', ['calc(100vw - 8px)']],
  // A registered property's starting value must not depend on a font size; zero is zero.
  ['initial-value', ['0px']],
]);

function stylesheets(directory: string): string[] {
  return readdirSync(directory, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(directory, entry.name);
    if (entry.isDirectory()) return stylesheets(full);
    return entry.name.endsWith('.css') ? [full] : [];
  });
}

function pixelDeclarations(css: string): string[] {
  const found: string[] = [];
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const match of text.matchAll(/([\w-]+)\s*:\s*([^;{}]*\dpx[^;{}]*);/g)) {
    const [, property, value] = match as unknown as [string, string, string];
    const trimmed = value.trim();
    if (HAIRLINE.test(property) && [...trimmed.matchAll(/([\d.]+)px/g)].every(([, n]) => Number(n) <= 2)) continue;
    if (PIXEL_BY_NATURE.get(property)?.includes(trimmed)) continue;
    found.push(`${property}: ${trimmed}`);
  }
  return found;
}

describe('stylesheet lengths', () => {
  const files = stylesheets(SOURCE);

  it('finds the stylesheets', () => {
    expect(files.map((file) => path.basename(file))).toEqual(expect.arrayContaining(['base.css', 'shell.css', 'controls.css']));
  });

  it.each(files.map((file) => [path.relative(SOURCE, file), file]))('%s gives interface lengths in rem', (_name, file) => {
    expect(pixelDeclarations(readFileSync(file, 'utf8'))).toEqual([]);
  });

  it('would catch a padding in pixels', () => {
    expect(pixelDeclarations('.x { padding: 8px 12px; border: 1px solid red; }')).toEqual(['padding: 8px 12px']);
  });
});

// A `:has()` on the root or the body depends on the whole page: the browser then styles
// the page again on every change of its content, which a streaming transcript makes many
// times a second.
function rootHasSelectors(css: string): string[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  return [...text.matchAll(/(?:^|[\s,}])((?::root|html|body)(?:\[[^\]]*\])*:has\()/g)].map((match) => match[1]!);
}

describe('stylesheet selectors', () => {
  it.each(stylesheets(SOURCE).map((file) => [path.relative(SOURCE, file), file]))('%s asks no question of the whole page', (_name, file) => {
    expect(rootHasSelectors(readFileSync(file, 'utf8'))).toEqual([]);
  });

  it('would catch a :has() on the root', () => {
    expect(rootHasSelectors('.a, :root:has(input:focus) .b { color: red; }\nbody:has(.x) {}')).toEqual([':root:has(', 'body:has(']);
  });
});
