import { useEffect } from 'react';
import { findSession, selectedThread } from '../state/client_state';
import type { ShellCore } from './use_shell_core';

function carriesFiles(event: DragEvent): boolean {
  return event.dataTransfer?.types.includes('Files') === true;
}

/**
 * Files dropped anywhere on the window go to the active tab's draft while it shows its
 * main thread. Anywhere else a file drop is refused: left to the browser, it would open
 * the file in place of the page and lose every draft and unconfirmed prompt.
 */
export function useImageDrop(core: Pick<ShellCore, 'stateRef'>, addImages: (files: File[], sessionId: string) => void): void {
  const { stateRef } = core;
  useEffect(() => {
    const target = () => {
      const state = stateRef.current;
      const session = findSession(state, state.activeId);
      return session !== undefined && selectedThread(state, session) === session.main_thread_id ? session.id : undefined;
    };
    const onDragOver = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer!.dropEffect = target() === undefined ? 'none' : 'copy';
    };
    const onDrop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      const sessionId = target();
      if (sessionId !== undefined) addImages([...event.dataTransfer!.files], sessionId);
    };
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
    };
  }, [stateRef, addImages]);
}
