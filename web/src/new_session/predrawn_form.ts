// The page shell draws the New-session form before the application's script has run
// (scripts/predrawn_form.ts), and its field takes what is typed at once. When the
// application draws its own form in its place, nothing typed there may be lost: the
// text becomes the starting text of the application's field, and a field that had
// the focus hands the focus and the selection on.

const PREDRAWN_FIELD = '.predrawn-new-session:not([hidden]) input.new-session-cwd';
const APPLICATION_FIELD = '.app-shell .new-session-page input.new-session-cwd';

type Selection = { start: number | null; end: number | null; direction: 'forward' | 'backward' | 'none' | null };

/** The text typed into the shell's form, until the application's form has started with it. */
let typedText: string | undefined;

/**
 * Reads the shell's form, lets `draw` replace the shell with the application (it must
 * draw synchronously, in this same task, so that no key typed in between is lost),
 * then hands the focus and the selection on to the application's field.
 */
export function replacePredrawnForm(root: ParentNode, draw: () => void): void {
  const field = root.querySelector<HTMLInputElement>(PREDRAWN_FIELD);
  typedText = field !== null && field.value !== field.defaultValue ? field.value : undefined;
  const selection: Selection | undefined =
    field !== null && field.ownerDocument.activeElement === field
      ? { start: field.selectionStart, end: field.selectionEnd, direction: field.selectionDirection }
      : undefined;
  draw();
  if (selection === undefined) return;
  const next = root.querySelector<HTMLInputElement>(APPLICATION_FIELD);
  if (next === null) return;
  next.focus();
  if (selection.start !== null && selection.end !== null) {
    next.setSelectionRange(selection.start, selection.end, selection.direction ?? undefined);
  }
}

/** The text typed into the shell's form, if the application's form has not started with it yet. */
export function predrawnText(): string | undefined {
  return typedText;
}

/** Called once the application's form has started with the text. */
export function predrawnTextTaken(): void {
  typedText = undefined;
}
