import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFocusHandling } from '../../src/shell/focus_handling';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('focus handling', () => {
  it('blurs buttons on the next task but leaves text fields and selects focused', () => {
    vi.useFakeTimers();
    const remove = installFocusHandling();
    document.body.innerHTML = '<button id="b"></button><input id="t"><select id="s"></select><button class="code-block-copy" id="c"></button>';
    for (const [id, keeps] of [['b', false], ['t', true], ['s', true], ['c', true]] as const) {
      const element = document.getElementById(id)!;
      element.focus();
      expect(document.activeElement).toBe(element);
      vi.runAllTimers();
      expect(document.activeElement === element).toBe(keeps);
    }
    remove();
  });

  it('lets Tab leave a text field without reaching the page, and never move the focus elsewhere', () => {
    const remove = installFocusHandling();
    document.body.innerHTML = '<input id="t"><div id="d" tabindex="0"></div>';
    const seen: string[] = [];
    document.addEventListener('keydown', (event) => seen.push((event.target as Element).id));
    const field = document.getElementById('t')!;
    field.focus();
    const inField = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    field.dispatchEvent(inField);
    expect(inField.defaultPrevented).toBe(true);
    expect(document.activeElement).not.toBe(field);
    const elsewhere = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    document.getElementById('d')!.dispatchEvent(elsewhere);
    expect(elsewhere.defaultPrevented).toBe(true);
    expect(seen).toEqual(['d']);
    remove();
  });

  it('marks the root while a text field has the focus, and only then', () => {
    const remove = installFocusHandling();
    document.body.innerHTML = '<input id="t"><textarea id="a"></textarea><input id="c" type="checkbox"><div id="e" contenteditable="true"></div><select id="s"></select>';
    const marked = () => document.documentElement.hasAttribute('data-text-focus');
    const seen = ['t', 'c', 'a', 's', 'e'].map((id) => {
      document.getElementById(id)!.focus();
      return [id, marked()];
    });
    expect(seen).toEqual([['t', true], ['c', false], ['a', true], ['s', false], ['e', true]]);
    (document.activeElement as HTMLElement).blur();
    expect(marked()).toBe(false);
    document.getElementById('t')!.focus();
    remove();
    expect(marked()).toBe(false);
  });
});
