import { useLayoutEffect, useMemo } from 'react';
import type { ClientSettings } from '../store/settings';
import type { ColorMode } from '../theme/color_mode';
import type { Palette } from '../theme/palette';
import { findPalette } from '../theme/palettes';
import { applyColors, applyFonts, effectiveColorMode, fontStyle, useSystemColorMode } from './page_style';

/**
 * Applies the fonts, the colour mode and the palette to the page's root before it
 * is painted, and follows the browser's colour preference for the System mode.
 */
export function usePageStyle(settings: ClientSettings): { colorMode: ColorMode; palette: Palette } {
  const systemColorMode = useSystemColorMode();
  const colorMode = effectiveColorMode(settings, systemColorMode);
  const palette = useMemo(() => findPalette(settings.colorScheme, colorMode), [settings.colorScheme, colorMode]);
  const { bodyFont, codeFont, fontSize } = settings;

  useLayoutEffect(() => {
    applyFonts(document.documentElement, fontStyle({ bodyFont, codeFont, fontSize }));
  }, [bodyFont, codeFont, fontSize]);

  useLayoutEffect(() => {
    applyColors(document.documentElement, colorMode, palette);
  }, [colorMode, palette]);

  // Every key hint hides while the key commands are not to be shown.
  const { showKeyCommands } = settings;
  useLayoutEffect(() => {
    document.documentElement.dataset.keyHints = showKeyCommands ? 'shown' : 'hidden';
  }, [showKeyCommands]);

  return { colorMode, palette };
}
