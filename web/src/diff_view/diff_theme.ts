import type { PrismTheme } from 'prism-react-renderer';
import type { Palette, PaletteColour } from '../theme/palette';
import { prismTheme } from '../theme/prism_theme';
import { anyReadable, mix, parseHex, readableOn, toHex, type Rgb } from '../theme/readable_colour';

// The surfaces a diff line is drawn on, as the stylesheets mix them: the card (tool_cards.css:
// a plain card, one waiting for approval, one that failed or was refused) under the line
// (diff_view.css: unchanged, added or removed) under a word change.
const CARD_TINTS: ReadonlyArray<readonly [PaletteColour, number]> = [
  ['ink', 0.03],
  ['warning', 0.12],
  ['error', 0.1],
];
const LINE_TINT = 0.18;
/** The share of the success or error colour behind a changed word, at most: less where no text would stay readable on it. */
const WORD_TINT = 0.24;
const WORD_TINT_STEP = 0.01;

/** A changed word's surface: its colour and the line it lies on. */
type WordSurface = { colour: PaletteColour; line: PaletteColour };
const ADDED_WORD: WordSurface = { colour: 'success', line: 'diffAdd' };
const REMOVED_WORD: WordSurface = { colour: 'error', line: 'diffDelete' };

export type DiffLook = {
  /** Highlighting on whole lines. */
  line: PrismTheme;
  added: { theme: PrismTheme; tint: number };
  removed: { theme: PrismTheme; tint: number };
};

function cards(palette: Palette): Rgb[] {
  return CARD_TINTS.map(([tint, share]) => mix(parseHex(palette[tint]), share, parseHex(palette.neutral)));
}

function lineBackgrounds(palette: Palette): Rgb[] {
  return cards(palette).flatMap((card) => [card, mix(parseHex(palette.diffAdd), LINE_TINT, card), mix(parseHex(palette.diffDelete), LINE_TINT, card)]);
}

function wordBackgrounds(palette: Palette, surface: WordSurface, tint: number): Rgb[] {
  return cards(palette).map((card) => mix(parseHex(palette[surface.colour]), tint, mix(parseHex(palette[surface.line]), LINE_TINT, card)));
}

/** The strongest tint of a changed word on which white or black text is readable. */
function wordTint(palette: Palette, surface: WordSurface): number {
  let tint = WORD_TINT;
  while (tint > 0 && !anyReadable(wordBackgrounds(palette, surface, tint))) tint = Math.max(0, tint - WORD_TINT_STEP);
  return Math.round(tint * 100) / 100;
}

/** The palette's highlighting with each colour, the plain text's included, readable on every one of the backgrounds. */
function readableTheme(palette: Palette, backgrounds: readonly Rgb[]): PrismTheme {
  const readable = (colour: string | undefined) => (colour === undefined ? colour : toHex(readableOn(parseHex(colour), backgrounds)));
  const base = prismTheme(palette);
  return {
    plain: { ...base.plain, color: readable(base.plain.color) },
    styles: base.styles.map((entry) => ({ ...entry, style: { ...entry.style, color: readable(entry.style.color) } })),
  };
}

const looks = new WeakMap<Palette, DiffLook>();

/**
 * How a diff draws its code in a palette. A scheme's comment colour, say, is paler than
 * text and may vanish on a tinted line, and light text on a bright changed word: each
 * colour is drawn just far enough from the backgrounds it may meet to stay readable on
 * all of them, and a changed word's tint is lessened where no text could be read on it.
 */
export function diffLook(palette: Palette): DiffLook {
  let look = looks.get(palette);
  if (look === undefined) {
    const word = (surface: WordSurface) => {
      const tint = wordTint(palette, surface);
      return { theme: readableTheme(palette, wordBackgrounds(palette, surface, tint)), tint };
    };
    look = { line: readableTheme(palette, lineBackgrounds(palette)), added: word(ADDED_WORD), removed: word(REMOVED_WORD) };
    looks.set(palette, look);
  }
  return look;
}
