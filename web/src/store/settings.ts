import { BODY_FONTS, CODE_FONTS } from './fonts';
import { readStore } from './local_store';

export const COLOR_SCHEMES = [
  'ayu', 'catppuccin', 'cobalt2', 'dracula', 'everforest', 'github', 'gruvbox', 'kanagawa', 'material',
  'monokai', 'nightowl', 'nord', 'one', 'rosepine', 'shadesofpurple', 'solarized', 'tokyonight',
  'tomorrow', 'vitesse', 'vscode',
] as const;
export const CONTENT_WIDTHS = ['reading', 'standard', 'viewport'] as const;
export const DICTATION_PROVIDERS = ['elevenlabs', 'openai'] as const;
export const NOTIFICATION_SOUNDS = ['off', 'chime', 'bell', 'glass', 'pulse', 'pop'] as const;
export const THEME_MODES = ['light', 'dark', 'system'] as const;
export const TOOL_DETAILS = ['collapsed', 'expanded', 'approval'] as const;

export const MIN_FONT_SIZE = 9;
export const MAX_FONT_SIZE = 24;

export type ClientSettings = {
  bodyFont: string;
  codeFont: string;
  colorScheme: (typeof COLOR_SCHEMES)[number];
  contentWidth: (typeof CONTENT_WIDTHS)[number];
  defaultAgentId: string;
  dictationProvider: (typeof DICTATION_PROVIDERS)[number];
  fontSize: number;
  notificationSound: (typeof NOTIFICATION_SOUNDS)[number];
  notificationsEnabled: boolean;
  showKeyCommands: boolean;
  terms: string;
  themeMode: (typeof THEME_MODES)[number];
  toolDetails: (typeof TOOL_DETAILS)[number];
  wrapCode: boolean;
  workingDirectory: string;
};

export type SettingKey = keyof ClientSettings;

function oneOf<T extends string>(allowed: readonly T[], value: unknown, fallback: T): T {
  return typeof value === 'string' && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

function anyString(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function fontSize(value: unknown): number {
  let size: number;
  if (typeof value === 'number') {
    size = value;
  } else if (typeof value === 'string' && value.trim() !== '') {
    size = Number(value);
  } else {
    return 13;
  }
  return Number.isInteger(size) && size >= MIN_FONT_SIZE && size <= MAX_FONT_SIZE ? size : 13;
}

const BODY_FONT_IDS = BODY_FONTS.map((font) => font.id);
const CODE_FONT_IDS = CODE_FONTS.map((font) => font.id);

/** Every setting by its rule; a stored value that breaks the rule gives the default. */
export function normalizeSettings(stored: Record<string, unknown>): ClientSettings {
  return {
    bodyFont: oneOf(BODY_FONT_IDS, stored.bodyFont, 'sans-serif'),
    codeFont: oneOf(CODE_FONT_IDS, stored.codeFont, 'monospace'),
    colorScheme: oneOf(COLOR_SCHEMES, stored.colorScheme, 'ayu'),
    contentWidth: oneOf(CONTENT_WIDTHS, stored.contentWidth, 'viewport'),
    defaultAgentId: anyString(stored.defaultAgentId),
    dictationProvider: oneOf(DICTATION_PROVIDERS, stored.dictationProvider, 'elevenlabs'),
    fontSize: fontSize(stored.fontSize),
    notificationSound: oneOf(NOTIFICATION_SOUNDS, stored.notificationSound, 'off'),
    notificationsEnabled: stored.notificationsEnabled === true,
    showKeyCommands: stored.showKeyCommands !== false,
    terms: anyString(stored.terms),
    themeMode: oneOf(THEME_MODES, stored.themeMode, 'system'),
    toolDetails: oneOf(TOOL_DETAILS, stored.toolDetails, 'approval'),
    wrapCode: stored.wrapCode !== false,
    workingDirectory: anyString(stored.workingDirectory),
  };
}

export function readSettings(): ClientSettings {
  return normalizeSettings(readStore().settings);
}
