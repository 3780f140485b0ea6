import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootScript, bootTable, insertBootScript } from '../../scripts/boot_colours';
import { findPalette } from '../../src/theme/palettes';
import { STORE_KEY } from '../../src/store/local_store';

/** Runs the shell's boot script as the page would, with the given store and system preference. */
function boot(store: string | null, prefersDark: boolean) {
  localStorage.clear();
  if (store !== null) localStorage.setItem(STORE_KEY, store);
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-color-scheme: dark)' && prefersDark }));
  const root = document.documentElement;
  root.removeAttribute('style');
  const source = /^<script>([\s\S]*)<\/script>$/.exec(bootScript())![1]!;
  new Function(source)();
  return [root.style.getPropertyValue('--boot-neutral'), root.style.getPropertyValue('--boot-ink'), root.style.colorScheme];
}

const settings = (fields: Record<string, unknown>) => JSON.stringify({ settings: fields, tabs: [] });
const colours = (scheme: string, mode: 'light' | 'dark') => {
  const palette = findPalette(scheme, mode);
  return [palette.neutral, palette.ink, mode];
};

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});

describe('the colours of the first frame', () => {
  it.each<[string, string | null, boolean, string[]]>([
    ['the stored light mode over a dark system', settings({ themeMode: 'light', colorScheme: 'github' }), true, colours('github', 'light')],
    ['the stored dark mode over a light system', settings({ themeMode: 'dark', colorScheme: 'nord' }), false, colours('nord', 'dark')],
    ['the system mode, dark', settings({ themeMode: 'system', colorScheme: 'dracula' }), true, colours('dracula', 'dark')],
    ['the system mode, light', settings({ colorScheme: 'dracula' }), false, colours('dracula', 'light')],
    ['an unknown scheme', settings({ themeMode: 'light', colorScheme: 'no-such-scheme' }), true, colours('ayu', 'light')],
    ['a scheme named like an object key', settings({ themeMode: 'dark', colorScheme: '__proto__' }), false, colours('ayu', 'dark')],
    ['an unknown mode', settings({ themeMode: 'sepia', colorScheme: 'one' }), false, colours('one', 'light')],
    ['no store', null, true, colours('ayu', 'dark')],
    ['a store that is not JSON', '{"settings":', false, colours('ayu', 'light')],
    ['settings that are not an object', JSON.stringify({ settings: 'light' }), true, colours('ayu', 'dark')],
  ])('follow %s', (_case, store, prefersDark, expected) => {
    expect(boot(store, prefersDark)).toEqual(expected);
  });

  it('carries the canvas and text colours of every scheme in both modes', () => {
    const table = bootTable();
    expect(Object.keys(table)).toHaveLength(20);
    for (const [id, entry] of Object.entries(table)) {
      expect(entry).toEqual([...colours(id, 'dark').slice(0, 2), ...colours(id, 'light').slice(0, 2)]);
    }
  });

  it('goes into the page shell at its marked place, before the frame is styled', () => {
    const shell = readFileSync(path.resolve(__dirname, '../../index.html'), 'utf8');
    const page = insertBootScript(shell);
    expect(page.indexOf('<script>(function applyBootColours')).toBeGreaterThan(0);
    expect(page.indexOf('<script>(function applyBootColours')).toBeLessThan(page.indexOf('<style>'));
    expect(() => insertBootScript('<html><head></head></html>')).toThrow('The page shell has no place for its boot colours.');
  });
});
