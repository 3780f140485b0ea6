import type { Plugin } from 'vite';
import { replaceShellMarker, shellPlugin } from './shell_marker.ts';
import { DARK_PALETTES, LIGHT_PALETTES } from '../src/theme/palettes.ts';

// The page shell paints its frame before the application's script and stylesheet
// arrive. Painted in the system's colours it would flash whenever the stored mode or
// scheme differs, so a small script in the shell reads the stored choice first and
// hands the frame the canvas and text colours of that palette.

/** Scheme id to its dark canvas and text colour, then its light ones. */
export type BootTable = Record<string, readonly [string, string, string, string]>;

export function bootTable(): BootTable {
  const table: BootTable = {};
  DARK_PALETTES.forEach((dark, index) => {
    const light = LIGHT_PALETTES[index]!;
    table[dark.id] = [dark.neutral, dark.ink, light.neutral, light.ink];
  });
  return table;
}

/**
 * Runs in the page shell as it is, so it keeps to what every browser runs without a
 * build and needs nothing from outside. It reads the store the way the application
 * does: an unknown mode is `system`, an unknown scheme is Ayu, and an unreadable store
 * is empty.
 */
export function applyBootColours(table: BootTable): void {
  let mode = 'system';
  let scheme = 'ayu';
  try {
    const stored = JSON.parse(localStorage.getItem('tidewharf') ?? 'null');
    const settings = stored !== null && typeof stored === 'object' ? stored.settings : undefined;
    if (settings !== null && typeof settings === 'object') {
      if (settings.themeMode === 'light' || settings.themeMode === 'dark') mode = settings.themeMode;
      if (typeof settings.colorScheme === 'string' && Object.prototype.hasOwnProperty.call(table, settings.colorScheme)) {
        scheme = settings.colorScheme;
      }
    }
  } catch {
    // A store that cannot be read counts as empty.
  }
  if (mode === 'system') mode = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  const colours = table[scheme]!;
  const root = document.documentElement;
  root.style.setProperty('--boot-neutral', mode === 'dark' ? colours[0] : colours[2]);
  root.style.setProperty('--boot-ink', mode === 'dark' ? colours[1] : colours[3]);
  root.style.colorScheme = mode;
}

/** The script element that the shell carries in its head. */
export function bootScript(): string {
  return `<script>(${applyBootColours.toString()})(${JSON.stringify(bootTable())});</script>`;
}

export function insertBootScript(html: string): string {
  return replaceShellMarker(html, '<!-- boot colours -->', bootScript(), 'The page shell has no place for its boot colours.');
}

export function bootColours(): Plugin {
  return shellPlugin('tidewharf-boot-colours', insertBootScript);
}
