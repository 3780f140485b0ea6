import { isTextInput } from '../controls/is_text_input';

function keepsFocus(element: EventTarget | null): boolean {
  if (isTextInput(element)) return true;
  if (element instanceof HTMLSelectElement) return true;
  return element instanceof Element && element.classList.contains('code-block-copy');
}

/**
 * Buttons never keep the focus and the Tab key never moves it, so that the page's
 * key commands always reach the page. While a text field has the focus the root
 * carries `data-text-focus`, which hides the key hints: keys typed there are text.
 * Returns the function that removes the handlers.
 */
export function installFocusHandling(target: Document = document): () => void {
  // An attribute kept from the focus events rather than a `:has()` rule on the root:
  // such a rule makes the browser recompute the style of the whole page on every
  // change of its content, and a streaming transcript changes it many times a second.
  const markTextFocus = (element: EventTarget | null) => {
    if (isTextInput(element)) target.documentElement.setAttribute('data-text-focus', '');
    else target.documentElement.removeAttribute('data-text-focus');
  };
  const onFocusOut = (event: FocusEvent) => markTextFocus(event.relatedTarget);
  const onFocusIn = (event: FocusEvent) => {
    const element = event.target;
    markTextFocus(element);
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
  target.addEventListener('focusout', onFocusOut);
  target.addEventListener('keydown', onKeyDown, true);
  return () => {
    target.documentElement.removeAttribute('data-text-focus');
    target.removeEventListener('focusin', onFocusIn);
    target.removeEventListener('focusout', onFocusOut);
    target.removeEventListener('keydown', onKeyDown, true);
  };
}
