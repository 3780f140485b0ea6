import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app';
import './styles/fonts.css';
import './styles/base.css';
import './styles/controls.css';
import './styles/shell.css';

const root = document.getElementById('root');
if (!root) {
  throw new Error('The page has no element with the id root.');
}
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
