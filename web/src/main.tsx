import { replacePredrawnForm } from './new_session/predrawn_form';
import { afterFirstFrame } from './shell/after_first_frame';
import './styles/fonts.css';
import './styles/base.css';
import './styles/controls.css';
import './styles/shell.css';

/**
 * The built page only preloads its stylesheets, so that they do not hold back its
 * first paint; they are applied here, and the application draws only once they
 * have loaded, so it never shows unstyled.
 */
function applyStylesheets(): Promise<unknown> {
  const links = [...document.querySelectorAll<HTMLLinkElement>('link[rel="preload"][as="style"], link[rel="stylesheet"]')];
  const pending = links
    .filter((link) => link.rel === 'preload' || link.sheet === null)
    .map(
      (link) =>
        new Promise((resolve) => {
          link.addEventListener('load', resolve, { once: true });
          // A stylesheet that fails to load must not keep the page from starting.
          link.addEventListener('error', resolve, { once: true });
          if (link.rel === 'preload') link.rel = 'stylesheet';
        }),
    );
  return Promise.all(pending);
}

const root = document.getElementById('root');
if (!root) {
  throw new Error('The page has no element with the id root.');
}
// The application's module is asked for only after the page's first frame: a module
// fetched at once, even one preloaded, is parsed before that frame and delays it.
void afterFirstFrame()
  .then(() => Promise.all([import('./draw_app'), applyStylesheets()]))
  .then(([{ drawApp }]) => {
    // The shell's form is read and replaced in one task, so no key typed in between is lost.
    replacePredrawnForm(root, () => drawApp(root));
  });
