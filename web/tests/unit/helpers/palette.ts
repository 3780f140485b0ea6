import type { Palette } from '../../../src/theme/palette';

export const TEST_PALETTE: Palette = {
  id: 'test',
  name: 'Test',
  neutral: '#101010',
  ink: '#eeeeee',
  primary: '#0000aa',
  accent: '#aa00aa',
  success: '#00aa00',
  warning: '#aaaa00',
  error: '#aa0000',
  info: '#00aaaa',
  diffAdd: '#00ff00',
  diffDelete: '#ff0000',
  comment: '#777777',
  keyword: '#ff00ff',
  string: '#ffff00',
  primitive: '#ff8800',
  property: '#0088ff',
  constant: '#88ff00',
};
