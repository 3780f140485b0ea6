export type FontOption = {
  id: string;
  name: string;
  /** The CSS font list; none for the body option that borrows the code font. */
  family: string | undefined;
};

export const BODY_FONTS: readonly FontOption[] = [
  { id: 'code', name: 'Use code font', family: undefined },
  { id: 'sans-serif', name: 'Sans serif', family: 'sans-serif' },
  { id: 'serif', name: 'Serif', family: 'serif' },
  { id: 'ibm-plex-sans', name: 'IBM Plex Sans', family: '"IBM Plex Sans", sans-serif' },
  { id: 'ibm-plex-serif', name: 'IBM Plex Serif', family: '"IBM Plex Serif", serif' },
  { id: 'source-sans-3', name: 'Source Sans 3', family: '"Source Sans 3 Variable", sans-serif' },
  { id: 'source-serif-4', name: 'Source Serif 4', family: '"Source Serif 4 Variable", serif' },
  {
    id: 'atkinson-hyperlegible',
    name: 'Atkinson Hyperlegible',
    family: '"Atkinson Hyperlegible Next Variable", sans-serif',
  },
];

export const CODE_FONTS: readonly FontOption[] = [
  { id: 'monospace', name: 'Monospace', family: 'monospace' },
  { id: 'lilex', name: 'Lilex', family: '"Lilex Variable", monospace' },
  { id: 'ibm-plex-mono', name: 'IBM Plex Mono', family: '"IBM Plex Mono", monospace' },
  { id: 'source-code-pro', name: 'Source Code Pro', family: '"Source Code Pro Variable", monospace' },
];

export function findBodyFont(id: string): FontOption {
  return BODY_FONTS.find((font) => font.id === id) ?? BODY_FONTS[1]!;
}

export function findCodeFont(id: string): FontOption {
  return CODE_FONTS.find((font) => font.id === id) ?? CODE_FONTS[0]!;
}
