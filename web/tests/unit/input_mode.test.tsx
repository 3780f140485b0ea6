import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { INITIAL_SHELL_STATE, shellReducer, type ShellAction, type ShellState } from '../../src/shell/shell_state';
import { useInputMode } from '../../src/shell/use_input_mode';
import type { InputMode } from '../../src/slots/composer_slot';
import { act, cleanup, render } from './helpers/render';

afterEach(cleanup);

let switchMode: (mode: InputMode) => void = () => undefined;

/** The hook with just the shell state it reads, and a prompt field holding a draft. */
function Probe() {
  const [shell, setShell] = useState<ShellState>(INITIAL_SHELL_STATE);
  const updateShell = (action: ShellAction) => setShell((current) => shellReducer(current, action));
  const { setInputMode, promptRef } = useInputMode({ shell, updateShell });
  switchMode = setInputMode;
  return <textarea ref={promptRef} defaultValue="draft text" />;
}

describe('input mode', () => {
  it('gives the prompt field the focus with the caret at its end when text mode begins', () => {
    const view = render(<Probe />);
    const prompt = view.container.querySelector('textarea')!;
    prompt.setSelectionRange(0, 0);
    expect(document.activeElement).not.toBe(prompt);
    expect(document.documentElement.dataset.inputMode).toBe('command');
    act(() => switchMode('text'));
    expect(document.activeElement).toBe(prompt);
    expect([prompt.selectionStart, prompt.selectionEnd]).toEqual([10, 10]);
    expect(document.documentElement.dataset.inputMode).toBe('text');
    act(() => switchMode('command'));
    expect(document.documentElement.dataset.inputMode).toBe('command');
  });
});
