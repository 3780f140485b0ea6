import type { Plugin } from 'vite';
import { replaceShellMarker, shellPlugin } from './shell_marker.ts';

// A person opening the page mostly wants the New-session form, and the application
// needs its script evaluated and its first render done before it can draw one. The
// page shell therefore carries the form itself, drawn in the boot colours: the field
// takes what is typed at once, and the application takes the text, the focus and the
// selection over when it draws its own form (new_session/predrawn_form.ts). The
// shell shows it only when no tabs are remembered, so that the application surely
// opens on the New-session tab; otherwise "Loading Tidewharf" stands alone.

/**
 * Runs in the page shell right after the form, as it is, so it keeps to what every
 * browser runs without a build. It reads the store the way the application does:
 * whatever cannot be read counts as empty.
 */
export function showPredrawnForm(): void {
  let tabs: unknown[] = [];
  let directory = '';
  try {
    const stored = JSON.parse(localStorage.getItem('tidewharf') ?? 'null');
    if (stored !== null && typeof stored === 'object') {
      if (Array.isArray(stored.tabs)) tabs = stored.tabs;
      const settings = stored.settings;
      if (settings !== null && typeof settings === 'object' && typeof settings.workingDirectory === 'string') {
        directory = settings.workingDirectory;
      }
    }
  } catch {
    // A store that cannot be read counts as empty.
  }
  const page = document.querySelector<HTMLElement>('.predrawn-new-session');
  if (page === null || tabs.length > 0) return;
  const field = page.querySelector<HTMLInputElement>('input.new-session-cwd');
  // The remembered directory goes in as the field's default, so that the application
  // can tell text typed since from it.
  if (field !== null) field.defaultValue = directory;
  page.hidden = false;
}

/** The script element that the shell carries after the form. */
export function predrawnFormScript(): string {
  return `<script>(${showPredrawnForm.toString()})();</script>`;
}

export function insertPredrawnFormScript(html: string): string {
  return replaceShellMarker(html, '<!-- predrawn form -->', predrawnFormScript(), 'The page shell has no place for its predrawn form.');
}

export function predrawnForm(): Plugin {
  return shellPlugin('tidewharf-predrawn-form', insertPredrawnFormScript);
}
