import type { PrismTheme } from 'prism-react-renderer';
import type { Palette } from './palette';

const TOKEN_COLOURS: ReadonlyArray<readonly [readonly string[], keyof Palette]> = [
  [['comment', 'prolog', 'doctype', 'cdata'], 'comment'],
  [['keyword', 'operator', 'atrule'], 'keyword'],
  [['string', 'char', 'attr-value', 'regex'], 'string'],
  [['boolean', 'number', 'builtin'], 'primitive'],
  [['property', 'tag', 'function', 'class-name'], 'property'],
  [['constant', 'symbol'], 'constant'],
  [['inserted', 'inserted-sign', 'inserted-arrow'], 'diffAdd'],
  [['deleted', 'deleted-sign', 'deleted-arrow'], 'diffDelete'],
  [['coord'], 'primary'],
];

const themes = new WeakMap<Palette, PrismTheme>();

export function prismTheme(palette: Palette): PrismTheme {
  let theme = themes.get(palette);
  if (!theme) {
    theme = {
      plain: { color: palette.ink, backgroundColor: palette.neutral },
      styles: TOKEN_COLOURS.map(([types, colour]) => ({ types: [...types], style: { color: palette[colour] } })),
    };
    themes.set(palette, theme);
  }
  return theme;
}
