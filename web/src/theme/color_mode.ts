export type ColorMode = 'light' | 'dark';
