import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app';
import './styles/fonts.css';
import './styles/base.css';
import './styles/controls.css';
import './styles/shell.css';

/**
 * The page's stylesheets load without blocking its first paint; the application
 * draws only once they apply, so it never shows unstyled.
 */
function stylesheetsLoaded(): Promise<unknown> {
  const pending = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')]
    .filter((link) => link.sheet === null)
    .map(
      (link) =>
        new Promise((resolve) => {
          link.addEventListener('load', resolve, { once: true });
          // A stylesheet that fails to load must not keep the page from starting.
          link.addEventListener('error', resolve, { once: true });
        }),
    );
  return Promise.all(pending);
}

const root = document.getElementById('root');
if (!root) {
  throw new Error('The page has no element with the id root.');
}
void stylesheetsLoaded().then(() => {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
