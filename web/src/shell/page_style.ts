import { useEffect, useState } from 'react';
import { findBodyFont, findCodeFont } from '../store/fonts';
import type { ClientSettings } from '../store/settings';

export type ColorMode = 'light' | 'dark';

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

export function applyPageStyle(root: HTMLElement, fonts: FontStyle, mode: ColorMode): void {
  root.style.tabSize = '2';
  root.style.setProperty('--body-font', fonts.bodyFont);
  root.style.setProperty('--mono-font', fonts.monoFont);
  root.style.setProperty('--ui-font-size', fonts.uiFontSize);
  root.style.setProperty('--mono-font-size', fonts.monoFontSize);
  root.style.colorScheme = mode;
  root.dataset.colorMode = mode;
}
