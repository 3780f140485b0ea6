// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { adjacentTab, ignoredPress, steppedFontSize } from '../../src/shell/use_key_commands';
import { NEW_SESSION } from '../../src/state/client_state';

const press = (code: string, mods: Partial<Record<'isComposing' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  code,
  isComposing: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('key commands', () => {
  it.each([
    ['a plain key', press('KeyQ'), false],
    ['Shift with Equal (the plus sign)', press('Equal', { shiftKey: true }), false],
    ['Shift with Minus', press('Minus', { shiftKey: true }), true],
    ['Shift with a letter', press('KeyE', { shiftKey: true }), true],
    ['Alt', press('KeyQ', { altKey: true }), true],
    ['Meta', press('KeyQ', { metaKey: true }), true],
    ['text composition', press('Space', { isComposing: true }), true],
  ])('%s is ignored: %s', (_name, event, ignored) => {
    expect(ignoredPress(event)).toBe(ignored);
  });

  it.each([
    [13, 1, 14],
    [13, -1, 12],
    [24, 1, 24],
    [9, -1, 9],
  ] as const)('font size %i stepped by %i gives %i', (size, step, expected) => {
    expect(steppedFontSize(size, step)).toBe(expected);
  });

  it.each([
    [['a', 'b'], 'a', 1, 'b'],
    [['a', 'b'], 'b', 1, NEW_SESSION],
    [['a', 'b'], NEW_SESSION, 1, 'a'],
    [['a', 'b'], 'a', -1, NEW_SESSION],
    [['a', 'b'], NEW_SESSION, -1, 'b'],
    [[], NEW_SESSION, 1, NEW_SESSION],
    // A tab that is gone counts as the New-session tab, where a fresh page starts.
    [['a', 'b'], 'gone', 1, 'a'],
    [['a', 'b'], 'gone', -1, 'b'],
  ] as const)('tabs %j from %s by %i reach %s', (open, active, step, expected) => {
    expect(adjacentTab(open, active, step)).toBe(expected);
  });
});
