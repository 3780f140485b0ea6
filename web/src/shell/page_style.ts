import { useEffect, useState } from 'react';
import { findBodyFont, findCodeFont } from '../store/fonts';
import type { ClientSettings } from '../store/settings';
import type { ColorMode } from '../theme/color_mode';
import type { Palette, PaletteColour } from '../theme/palette';

export type { ColorMode };

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | undefined {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : undefined;
}

/** The browser's colour preference, followed while the page lives. */
export function useSystemColorMode(): ColorMode {
  const [mode, setMode] = useState<ColorMode>(() => (darkQuery()?.matches ? 'dark' : 'light'));
  useEffect(() => {
    const query = darkQuery();
    if (!query) return;
    const onChange = () => setMode(query.matches ? 'dark' : 'light');
    query.addEventListener('change', onChange);
    onChange();
    return () => query.removeEventListener('change', onChange);
  }, []);
  return mode;
}

export function effectiveColorMode(settings: Pick<ClientSettings, 'themeMode'>, system: ColorMode): ColorMode {
  return settings.themeMode === 'system' ? system : settings.themeMode;
}

export type FontStyle = { bodyFont: string; monoFont: string; uiFontSize: string; monoFontSize: string };

/** Code set in a proportional body font is drawn a little smaller so both read at one size. */
export function fontStyle(settings: Pick<ClientSettings, 'bodyFont' | 'codeFont' | 'fontSize'>): FontStyle {
  const code = findCodeFont(settings.codeFont).family ?? 'monospace';
  const body = findBodyFont(settings.bodyFont).family;
  return {
    bodyFont: body ?? code,
    monoFont: code,
    uiFontSize: `${settings.fontSize}px`,
    monoFontSize: `${body === undefined ? settings.fontSize : 0.94 * settings.fontSize}px`,
  };
}

/** The palette colours that the stylesheet reads, by their custom property. */
export const THEME_PROPERTIES: ReadonlyArray<readonly [string, PaletteColour]> = [
  ['--theme-neutral', 'neutral'],
  ['--theme-ink', 'ink'],
  ['--theme-primary', 'primary'],
  ['--theme-success', 'success'],
  ['--theme-warning', 'warning'],
  ['--theme-error', 'error'],
  ['--theme-info', 'info'],
  ['--theme-diff-add', 'diffAdd'],
  ['--theme-diff-delete', 'diffDelete'],
];

export function applyFonts(root: HTMLElement, fonts: FontStyle): void {
  root.style.tabSize = '2';
  root.style.setProperty('--body-font', fonts.bodyFont);
  root.style.setProperty('--mono-font', fonts.monoFont);
  root.style.setProperty('--ui-font-size', fonts.uiFontSize);
  root.style.setProperty('--mono-font-size', fonts.monoFontSize);
}

/** The mode's native controls and the palette's colours, on the root so every surface follows. */
export function applyColors(root: HTMLElement, mode: ColorMode, palette: Palette): void {
  root.style.colorScheme = mode;
  root.dataset.colorMode = mode;
  for (const [property, colour] of THEME_PROPERTIES) root.style.setProperty(property, palette[colour]);
}
