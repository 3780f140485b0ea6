import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './app';

/**
 * Draws the application into `root` at once, in the calling task (the shell's form is
 * replaced in that same task, so that no key typed in between is lost).
 */
export function drawApp(root: HTMLElement): void {
  flushSync(() => {
    createRoot(root).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
}
