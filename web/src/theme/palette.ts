/** The sixteen colours of a palette, in the order the palette tables list them. */
export const PALETTE_COLOURS = [
  'neutral',
  'ink',
  'primary',
  'accent',
  'success',
  'warning',
  'error',
  'info',
  'diffAdd',
  'diffDelete',
  'comment',
  'keyword',
  'string',
  'primitive',
  'property',
  'constant',
] as const;

export type PaletteColour = (typeof PALETTE_COLOURS)[number];

// The colours of one colour scheme in one mode.
export type Palette = { id: string; name: string } & Record<PaletteColour, string>;

type AsTexts<T extends readonly unknown[]> = { readonly [K in keyof T]: string };

/** One colour text per palette colour, in their order. */
export type PaletteColours = AsTexts<typeof PALETTE_COLOURS>;

export function makePalette(id: string, name: string, colours: PaletteColours): Palette {
  const palette = { id, name } as Palette;
  PALETTE_COLOURS.forEach((colour, index) => {
    palette[colour] = colours[index]!;
  });
  return palette;
}
