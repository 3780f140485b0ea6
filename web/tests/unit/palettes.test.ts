// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { COLOR_SCHEMES } from '../../src/store/settings';
import { PALETTE_COLOURS, makePalette, type PaletteColours } from '../../src/theme/palette';
import { DARK_PALETTES, LIGHT_PALETTES, findPalette } from '../../src/theme/palettes';
import { prismTheme } from '../../src/theme/prism_theme';

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

describe('palettes', () => {
  it.each([
    ['nord', 'dark', 'Nord', '#2e3440', '#d8dee9'],
    ['nord', 'light', 'Nord', '#eceff4', '#2e3440'],
    ['rosepine', 'light', 'Rosé Pine', '#faf4ed', '#575279'],
    ['vscode', 'dark', 'VS Code', '#1e1e1e', '#d4d4d4'],
    ['no-such-scheme', 'dark', 'Ayu', '#10141c', '#bfbdb6'],
    ['no-such-scheme', 'light', 'Ayu', '#fcfcfc', '#5c6166'],
  ] as const)('findPalette(%s, %s) is %s', (id, mode, name, neutral, ink) => {
    expect(findPalette(id, mode)).toMatchObject({ name, neutral, ink });
  });

  it('looks up the dark table when no mode is given', () => {
    expect(findPalette('github')).toBe(DARK_PALETTES.find((palette) => palette.id === 'github'));
  });

  it('has the same twenty schemes, in the settings order, in both tables', () => {
    expect(DARK_PALETTES.map((palette) => palette.id)).toEqual([...COLOR_SCHEMES]);
    expect(LIGHT_PALETTES.map((palette) => [palette.id, palette.name])).toEqual(
      DARK_PALETTES.map((palette) => [palette.id, palette.name]),
    );
  });

  it('holds sixteen six-digit colours in every palette', () => {
    for (const palette of [...DARK_PALETTES, ...LIGHT_PALETTES]) {
      for (const colour of PALETTE_COLOURS) expect(palette[colour], `${palette.id} ${colour}`).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it('makePalette takes the colours in their table order', () => {
    const colours = PALETTE_COLOURS.map((_, index) => `#0000${index.toString(16).padStart(2, '0')}`) as unknown as PaletteColours;
    const palette = makePalette('x', 'X', colours);
    expect([palette.neutral, palette.ink, palette.accent, palette.diffAdd, palette.constant]).toEqual([
      '#000000',
      '#000001',
      '#000003',
      '#000008',
      '#00000f',
    ]);
  });

  // Disabled buttons keep the ink colour for their label, so every palette's ink must
  // be readable on its background by itself.
  it('gives every palette text that meets WCAG AA on its background', () => {
    const weak = [...DARK_PALETTES, ...LIGHT_PALETTES]
      .map((palette) => [palette.id, contrast(palette.ink, palette.neutral)] as const)
      .filter(([, ratio]) => ratio < 4.5);
    expect(weak).toEqual([]);
  });

  it('colours the highlighting tokens from the palette', () => {
    const palette = findPalette('dracula', 'light');
    const theme = prismTheme(palette);
    const colourOf = (token: string) => theme.styles.find((style) => style.types.includes(token))?.style.color;
    expect(theme.plain).toEqual({ color: palette.ink, backgroundColor: palette.neutral });
    expect([colourOf('regex'), colourOf('class-name'), colourOf('deleted-arrow'), colourOf('coord')]).toEqual([
      palette.string,
      palette.property,
      palette.diffDelete,
      palette.primary,
    ]);
  });
});
