import type { ColorMode } from './color_mode';
import { makePalette, type Palette } from './palette.ts';

// Every scheme has a dark and a light palette under the same id and name, in the
// order the settings panel lists them.

export const DARK_PALETTES: readonly Palette[] = [
  makePalette('ayu', 'Ayu', [
    '#10141c', '#bfbdb6', '#e6b450', '#d0a1ff', '#70bf56', '#e6b450', '#d95757', '#4fbfff', '#70bf56', '#f26d78', '#5a6673', '#ff8f40', '#aad94c', '#d2a6ff', '#f07178', '#d2a6ff',
  ]),
  makePalette('catppuccin', 'Catppuccin', [
    '#1e1e2e', '#cdd6f4', '#cba6f7', '#f5c2e7', '#a6e3a1', '#fab387', '#f38ba8', '#89b4fa', '#a6e3a1', '#f38ba8', '#9399b2', '#fab387', '#a6e3a1', '#fab387', '#cdd6f4', '#fab387',
  ]),
  makePalette('cobalt2', 'Cobalt2', [
    '#193549', '#ffffff', '#0088ff', '#ff68b8', '#3ad900', '#ffc600', '#ff5630', '#9effff', '#3ad900', '#ff5630', '#80a5bf', '#ff9d00', '#a5ff90', '#ff628c', '#9effff', '#ff68b8',
  ]),
  makePalette('dracula', 'Dracula', [
    '#282a36', '#f8f8f2', '#8be9fd', '#ff79c6', '#50fa7b', '#f1fa8c', '#ff5555', '#8be9fd', '#50fa7b', '#ff5555', '#6272a4', '#bd93f9', '#f1fa8c', '#ffb86c', '#50fa7b', '#bd93f9',
  ]),
  makePalette('everforest', 'Everforest', [
    '#2d353b', '#d3c6aa', '#a7c080', '#d699b6', '#a7c080', '#bf983d', '#da6362', '#5a93a2', '#a7c080', '#e67e80', '#859289', '#e67e80', '#dbbc7f', '#d699b6', '#a7c080', '#d699b6',
  ]),
  makePalette('github', 'GitHub', [
    '#0d1117', '#e6edf3', '#1f6feb', '#bc8cff', '#3fb950', '#d29922', '#f85149', '#58a6ff', '#3fb950', '#f85149', '#8b949e', '#ff7b72', '#a5d6ff', '#79c0ff', '#79c0ff', '#79c0ff',
  ]),
  makePalette('gruvbox', 'Gruvbox', [
    '#282828', '#ebdbb2', '#83a598', '#d3869b', '#b8bb26', '#fabd2f', '#fb4934', '#8ec07c', '#b8bb26', '#fb4934', '#928374', '#fb4934', '#b8bb26', '#d3869b', '#8ec07c', '#d3869b',
  ]),
  makePalette('kanagawa', 'Kanagawa', [
    '#1f1f28', '#dcd7ba', '#7e9cd8', '#957fb8', '#76946a', '#c0a36e', '#c34043', '#6a9589', '#76946a', '#c34043', '#727169', '#957fb8', '#98bb6c', '#ffa066', '#7e9cd8', '#ffa066',
  ]),
  makePalette('material', 'Material', [
    '#212121', '#eeffff', '#82aaff', '#c792ea', '#c3e88d', '#ffcb6b', '#f07178', '#89ddff', '#c3e88d', '#f07178', '#6f737b', '#f78c6c', '#c3e88d', '#ff9cac', '#82aaff', '#89ddff',
  ]),
  makePalette('monokai', 'Monokai', [
    '#272822', '#f8f8f2', '#66d9ef', '#ae81ff', '#a6e22e', '#e6db74', '#f92672', '#66d9ef', '#a6e22e', '#f92672', '#88846f', '#f92672', '#e6db74', '#ae81ff', '#a6e22e', '#ae81ff',
  ]),
  makePalette('nightowl', 'Night Owl', [
    '#011627', '#d6deeb', '#82aaff', '#c792ea', '#22da6e', '#ecc48d', '#ef5350', '#21c7a8', '#22da6e', '#ef5350', '#637777', '#c792ea', '#ecc48d', '#f78c6c', '#82aaff', '#f78c6c',
  ]),
  makePalette('nord', 'Nord', [
    '#2e3440', '#d8dee9', '#88c0d0', '#b48ead', '#a3be8c', '#ebcb8b', '#bf616a', '#8fbcbb', '#a3be8c', '#bf616a', '#616e88', '#81a1c1', '#a3be8c', '#d08770', '#88c0d0', '#ebcb8b',
  ]),
  makePalette('one', 'One', [
    '#282c34', '#abb2bf', '#61afef', '#c678dd', '#98c379', '#e5c07b', '#e06c75', '#56b6c2', '#98c379', '#e06c75', '#7f848e', '#c678dd', '#98c379', '#d19a66', '#61afef', '#e06c75',
  ]),
  makePalette('rosepine', 'Rosé Pine', [
    '#191724', '#e0def4', '#c4a7e7', '#ebbcba', '#9ccfd8', '#f6c177', '#eb6f92', '#31748f', '#9ccfd8', '#eb6f92', '#6e6a86', '#c4a7e7', '#f6c177', '#ebbcba', '#9ccfd8', '#31748f',
  ]),
  makePalette('shadesofpurple', 'Shades of Purple', [
    '#2d2b55', '#ffffff', '#fad000', '#b362ff', '#a5ff90', '#ff9d00', '#ec3a37', '#9effff', '#a5ff90', '#ec3a37', '#a599e9', '#ff9d00', '#a5ff90', '#fb94ff', '#9effff', '#fad000',
  ]),
  makePalette('solarized', 'Solarized', [
    '#002b36', '#93a1a1', '#268bd2', '#d33682', '#859900', '#b58900', '#dc322f', '#2aa198', '#859900', '#dc322f', '#586e75', '#859900', '#2aa198', '#d33682', '#268bd2', '#d33682',
  ]),
  makePalette('tokyonight', 'Tokyo Night', [
    '#1a1b26', '#a9b1d6', '#7aa2f7', '#bb9af7', '#9ece6a', '#e0af68', '#f7768e', '#7dcfff', '#9ece6a', '#f7768e', '#565f89', '#bb9af7', '#9ece6a', '#ff9e64', '#7aa2f7', '#ff9e64',
  ]),
  makePalette('tomorrow', 'Tomorrow', [
    '#27292c', '#d7dad8', '#92b2ca', '#c0a7c7', '#c2c77b', '#f4cf86', '#d77c79', '#9ac9c4', '#c2c77b', '#d77c79', '#a7a8a7', '#c0a7c7', '#c2c77b', '#e6a472', '#92b2ca', '#c0a7c7',
  ]),
  makePalette('vitesse', 'Vitesse', [
    '#121212', '#dbd7ca', '#4d9375', '#d9739f', '#4d9375', '#d4976c', '#cb7676', '#6394bf', '#4d9375', '#cb7676', '#758575', '#4d9375', '#c98a7d', '#4c9a91', '#b8a965', '#c99076',
  ]),
  makePalette('vscode', 'VS Code', [
    '#1e1e1e', '#d4d4d4', '#007acc', '#c586c0', '#6a9955', '#dcdcaa', '#f44747', '#4ec9b0', '#6a9955', '#f44747', '#6a9955', '#569cd6', '#ce9178', '#b5cea8', '#9cdcfe', '#4fc1ff',
  ]),
];

export const LIGHT_PALETTES: readonly Palette[] = [
  makePalette('ayu', 'Ayu', [
    '#fcfcfc', '#5c6166', '#f29718', '#a176cb', '#6cbf43', '#f29718', '#e65050', '#21a1e2', '#6cbf43', '#ff7383', '#adaeb1', '#fa8532', '#86b300', '#a37acc', '#f07171', '#a37acc',
  ]),
  makePalette('catppuccin', 'Catppuccin', [
    '#eff1f5', '#4c4f69', '#8839ef', '#ea76cb', '#40a02b', '#fe640b', '#d20f39', '#1e66f5', '#40a02b', '#d20f39', '#7c7f93', '#fe640b', '#40a02b', '#fe640b', '#4c4f69', '#fe640b',
  ]),
  makePalette('cobalt2', 'Cobalt2', [
    '#f7f9fc', '#193549', '#006dcc', '#a00060', '#237a00', '#8a6700', '#c0362c', '#006a78', '#237a00', '#c0362c', '#687b8a', '#a94f00', '#237a00', '#a00048', '#006a78', '#8a3570',
  ]),
  makePalette('dracula', 'Dracula', [
    '#f8f8f2', '#282a36', '#4f5f96', '#a62f72', '#287a3e', '#806600', '#c73333', '#16717d', '#287a3e', '#c73333', '#6272a4', '#6d44a0', '#806600', '#a65117', '#287a3e', '#6d44a0',
  ]),
  makePalette('everforest', 'Everforest', [
    '#fdf6e3', '#5c6a72', '#93b259', '#df69ba', '#8da101', '#e4b649', '#f1706f', '#6cb3c6', '#8da101', '#f85552', '#939f91', '#f85552', '#dfa000', '#df69ba', '#8da101', '#df69ba',
  ]),
  makePalette('github', 'GitHub', [
    '#ffffff', '#1f2328', '#0969da', '#8250df', '#1a7f37', '#9a6700', '#cf222e', '#0969da', '#1a7f37', '#cf222e', '#6e7781', '#cf222e', '#0a3069', '#0550ae', '#0550ae', '#0550ae',
  ]),
  makePalette('gruvbox', 'Gruvbox', [
    '#fbf1c7', '#3c3836', '#076678', '#8f3f71', '#79740e', '#b57614', '#9d0006', '#427b58', '#79740e', '#9d0006', '#928374', '#9d0006', '#79740e', '#8f3f71', '#427b58', '#8f3f71',
  ]),
  makePalette('kanagawa', 'Kanagawa', [
    '#f2ecbc', '#545464', '#4d699b', '#624c83', '#6f894e', '#a35a00', '#b23030', '#597b75', '#6f894e', '#b23030', '#716e61', '#624c83', '#537f3f', '#9b5400', '#4d699b', '#9b5400',
  ]),
  makePalette('material', 'Material', [
    '#fafafa', '#37474f', '#3f51b5', '#7e3aa8', '#397b21', '#9a5a00', '#c62828', '#007c87', '#397b21', '#c62828', '#6f7d83', '#b0472c', '#397b21', '#b52f4f', '#3f5f99', '#007c87',
  ]),
  makePalette('monokai', 'Monokai', [
    '#fafafa', '#272822', '#007c91', '#7040a0', '#4e7300', '#806800', '#bd1550', '#007c91', '#4e7300', '#bd1550', '#757369', '#bd1550', '#6d5d00', '#7040a0', '#4e7300', '#7040a0',
  ]),
  makePalette('nightowl', 'Night Owl', [
    '#fbfbfb', '#403f53', '#288ed7', '#d6438a', '#08916a', '#9a7400', '#c63b38', '#0c7f86', '#08916a', '#c63b38', '#7e8494', '#8740ad', '#355fb0', '#950777', '#0c7f86', '#355fb0',
  ]),
  makePalette('nord', 'Nord', [
    '#eceff4', '#2e3440', '#5e81ac', '#8b5c7e', '#4c7153', '#8c6d1f', '#a3434d', '#39727e', '#4c7153', '#a3434d', '#667080', '#5e6f99', '#4c7153', '#a05d45', '#39727e', '#8c6d1f',
  ]),
  makePalette('one', 'One', [
    '#fafafa', '#383a42', '#4078f2', '#a626a4', '#3f7f3f', '#986801', '#c83c44', '#0184bc', '#3f7f3f', '#c83c44', '#77787f', '#a626a4', '#3f7f3f', '#986801', '#0184bc', '#986801',
  ]),
  makePalette('rosepine', 'Rosé Pine', [
    '#faf4ed', '#575279', '#907aa9', '#b4637a', '#286983', '#a86400', '#b04461', '#d7827e', '#286983', '#b04461', '#7f7a8c', '#6f5b91', '#9b6400', '#b85f59', '#286983', '#286983',
  ]),
  makePalette('shadesofpurple', 'Shades of Purple', [
    '#faf8ff', '#2d2b55', '#6b4bc3', '#9a2bad', '#2f7600', '#8a6700', '#bd2f2c', '#00727c', '#2f7600', '#bd2f2c', '#716c96', '#a94f00', '#2f7600', '#9a2bad', '#00727c', '#6b4bc3',
  ]),
  makePalette('solarized', 'Solarized', [
    '#fdf6e3', '#586e75', '#268bd2', '#d33682', '#718000', '#9b7600', '#c92b29', '#2aa198', '#718000', '#c92b29', '#839496', '#718000', '#188b84', '#b82e72', '#2176b5', '#b82e72',
  ]),
  makePalette('tokyonight', 'Tokyo Night', [
    '#e1e2e7', '#343b58', '#34548a', '#5a4a78', '#485e30', '#8f5e15', '#8c4351', '#166775', '#485e30', '#8c4351', '#6c6e75', '#5a4a78', '#485e30', '#965027', '#34548a', '#965027',
  ]),
  makePalette('tomorrow', 'Tomorrow', [
    '#ffffff', '#60605f', '#5286bc', '#9c71b7', '#6c8100', '#a66b00', '#b83731', '#2f858d', '#6c8100', '#b83731', '#858783', '#9c4f15', '#6c8100', '#8a589e', '#3e75aa', '#8a589e',
  ]),
  makePalette('vitesse', 'Vitesse', [
    '#ffffff', '#393a34', '#1c6b48', '#a13865', '#1e754f', '#a65e2b', '#ab5959', '#296aa3', '#1e754f', '#ab5959', '#a0ada0', '#1e754f', '#b56959', '#2f798a', '#998418', '#a65e2b',
  ]),
  makePalette('vscode', 'VS Code', [
    '#ffffff', '#000000', '#0066b8', '#795eaa', '#008000', '#795e26', '#cd3131', '#267f99', '#008000', '#cd3131', '#008000', '#0000ff', '#a31515', '#098658', '#001080', '#0070c1',
  ]),
];

/** The palette of a scheme in a mode; an unknown scheme gets the table's first, Ayu. */
export function findPalette(id: string, mode: ColorMode = 'dark'): Palette {
  const table = mode === 'light' ? LIGHT_PALETTES : DARK_PALETTES;
  return table.find((palette) => palette.id === id) ?? table[0]!;
}
