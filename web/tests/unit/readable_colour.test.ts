// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { diffLook } from '../../src/diff_view/diff_theme';
import { DARK_PALETTES, LIGHT_PALETTES } from '../../src/theme/palettes';
import { READABLE_CONTRAST, contrastRatio, parseHex, readableOn, toHex, type Rgb } from '../../src/theme/readable_colour';

const PALE_GREEN: Rgb = [218, 240, 205];
const DARK_CARD: Rgb = [20, 24, 30];

describe('readableOn', () => {
  it.each([
    ['keeps a colour that is readable already', '#1f2328', [PALE_GREEN], '#1f2328'],
    ['darkens pale grey on pale green', '#adaeb1', [PALE_GREEN], undefined],
    ['lightens dim grey on a dark card', '#5a6673', [DARK_CARD], undefined],
    ['takes black on a bright background where white cannot be read', '#ffffff', [[105, 131, 100] as Rgb], undefined],
  ] as const)('%s', (_name, colour, backgrounds, expected) => {
    const shown = readableOn(parseHex(colour), backgrounds);
    if (expected !== undefined) expect(toHex(shown)).toBe(expected);
    for (const background of backgrounds) expect(contrastRatio(shown, background)).toBeGreaterThanOrEqual(READABLE_CONTRAST);
  });

  it('gives the extreme that comes nearest when no text is readable on both a dark and a light background', () => {
    // Black keeps 1.18 on the dark card, white only 1.04 on the light one.
    expect(readableOn(parseHex('#808080'), [DARK_CARD, [250, 250, 250]])).toEqual([0, 0, 0]);
  });
});

describe('diffLook', () => {
  it('lessens the tint of a changed word only where no text could be read on it, and keeps each theme per palette', () => {
    const tints = [...DARK_PALETTES, ...LIGHT_PALETTES].map((palette) => diffLook(palette).added.tint);
    expect(Math.max(...tints)).toBe(0.24);
    expect(Math.min(...tints)).toBeGreaterThan(0);
    const dracula = DARK_PALETTES.find((palette) => palette.id === 'dracula')!;
    expect(diffLook(dracula).added.tint).toBeLessThan(0.24);
    expect(diffLook(dracula)).toBe(diffLook(dracula));
  });
});
