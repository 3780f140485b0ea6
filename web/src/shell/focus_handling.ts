import { isTextInput } from '../controls/is_text_input';

function keepsFocus(element: EventTarget | null): boolean {
  if (isTextInput(element)) return true;
  if (element instanceof HTMLSelectElement) return true;
  return element instanceof Element && element.classList.contains('code-block-copy');
}

/**
 * Buttons never keep the focus and the Tab key never moves it, so that the page's
 * key commands always reach the page. Returns the function that removes the handlers.
 */
export function installFocusHandling(target: Document = document): () => void {
  const onFocusIn = (event: FocusEvent) => {
    const element = event.target;
    if (keepsFocus(element) || !(element instanceof HTMLElement)) return;
    setTimeout(() => {
      if (target.activeElement === element) element.blur();
    }, 0);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Tab') return;
    event.preventDefault();
    if (isTextInput(event.target)) {
      event.stopImmediatePropagation();
      (event.target as HTMLElement).blur();
    }
  };
  target.addEventListener('focusin', onFocusIn);
  target.addEventListener('keydown', onKeyDown, true);
  return () => {
    target.removeEventListener('focusin', onFocusIn);
    target.removeEventListener('keydown', onKeyDown, true);
  };
}
