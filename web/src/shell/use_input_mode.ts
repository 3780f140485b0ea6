import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';
import type { InputMode } from '../slots/composer_slot';
import type { ShellCore } from './use_shell_core';

/**
 * The input mode: `command` lets single keys drive the page, `text` gives them to
 * the prompt field, which then holds the focus with the caret at its end.
 */
export function useInputMode(core: Pick<ShellCore, 'shell' | 'updateShell'>): {
  setInputMode: (mode: InputMode) => void;
  promptRef: RefObject<HTMLTextAreaElement | null>;
} {
  const { shell, updateShell } = core;
  const promptRef = useRef<HTMLTextAreaElement | null>(null);
  const setInputMode = useCallback((mode: InputMode) => updateShell({ type: 'input-mode', mode }), [updateShell]);

  const mode = shell.inputMode;
  useLayoutEffect(() => {
    document.documentElement.dataset.inputMode = mode;
    const prompt = promptRef.current;
    if (mode !== 'text' || prompt === null) return;
    prompt.focus();
    const end = prompt.value.length;
    prompt.setSelectionRange(end, end);
  }, [mode]);

  return { setInputMode, promptRef };
}
