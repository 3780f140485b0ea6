// The browser's search finds in text hidden until found (far_text.tsx) and tells the text's
// owner (`beforematch`), which draws in the text's place before the search shows its match.
// A browser that searches again in the next frame when its match went away (Chromium) then
// finds the match in the drawing itself. A browser that selects its match and shows that
// selection (Firefox) has selected it, before telling, in the very text the drawing takes
// away: the match is found again in the drawing, from where the text stood, as the same
// occurrence of the same characters, and selected there, so that the browser shows it. A
// drawing still being made (a text read in slices, a block parsed in a worker) is waited for.

/** Frames a match is waited for while the drawing that holds it is being made. */
const DRAWING_FRAMES = 600;

type SelectedMatch = {
  /** The characters the browser matched. */
  text: string;
  /** How many times they occur in the hidden text before the match. */
  before: number;
  /** Where the hidden text began: what is drawn in its place stands after it. */
  from: Range;
  /** The node after the hidden text, if any: what is drawn in its place stands before it. */
  next: Node | null;
};

// The browser's selection, when it is a match inside the hidden text `target`.
function selectedMatch(target: Element): SelectedMatch | null {
  const selection = window.getSelection();
  const parent = target.parentNode;
  if (selection === null || selection.rangeCount === 0 || parent === null) return null;
  const range = selection.getRangeAt(0);
  const node = range.startContainer;
  if (range.collapsed || node !== range.endContainer || node.nodeType !== Node.TEXT_NODE || !target.contains(node)) return null;
  const data = (node as Text).data;
  const text = data.slice(range.startOffset, range.endOffset);
  let before = 0;
  for (let at = data.indexOf(text); at >= 0 && at < range.startOffset; at = data.indexOf(text, at + 1)) before += 1;
  // A live boundary: it stays before what is drawn in the text's place.
  const from = document.createRange();
  from.setStartBefore(target);
  return { text, before, from, next: target.nextSibling };
}

type Occurrence = { range: Range; hidden: HTMLElement | null };

// The match's occurrence in what stands in the hidden text's place now, and the outermost
// element around it that is still hidden until found, if any.
function occurrence({ text, before, from, next }: SelectedMatch): Occurrence | null {
  const parent = from.startContainer;
  const to = document.createRange();
  if (next !== null && next.parentNode === parent) to.setStartBefore(next);
  else to.setStart(parent, parent.childNodes.length);
  const walker = document.createTreeWalker(parent, NodeFilter.SHOW_TEXT);
  let count = 0;
  for (let node = walker.nextNode() as Text | null; node !== null; node = walker.nextNode() as Text | null) {
    for (let at = node.data.indexOf(text); at >= 0; at = node.data.indexOf(text, at + 1)) {
      if (from.comparePoint(node, at) < 0) continue;
      if (to.comparePoint(node, at) >= 0) return null;
      if (count < before) {
        count += 1;
        continue;
      }
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + text.length);
      let hidden: HTMLElement | null = null;
      for (let element = node.parentElement; element !== null && element !== from.startContainer; element = element.parentElement) {
        if (element.getAttribute('hidden') === 'until-found') hidden = element;
      }
      return { range, hidden };
    }
  }
  return null;
}

// The selection is no longer where the drawing left the browser's match: the person or a
// new search has moved it.
function moved(from: Range): boolean {
  const selection = window.getSelection();
  if (selection === null || selection.rangeCount === 0) return true;
  const range = selection.getRangeAt(0);
  return !range.collapsed || from.comparePoint(range.startContainer, range.startOffset) !== 0;
}

function select(range: Range): void {
  window.getSelection()?.removeAllRanges();
  window.getSelection()?.addRange(range);
}

// Scrolls the range to the middle of the window unless it is in view whole, as a search does.
function showInView(range: Range): void {
  const box = range.getBoundingClientRect();
  if (box.top < 0 || box.bottom > window.innerHeight) window.scrollBy({ top: box.top + box.height / 2 - window.innerHeight / 2, behavior: 'instant' });
}

// Draws the hidden pieces around the occurrence (their owners draw them when told, as the
// browser tells them), and gives the occurrence once it stands drawn, or null while a
// drawing of it is still being made.
function drawnOccurrence(match: SelectedMatch): Range | null {
  for (let depth = 0; depth < 8; depth += 1) {
    const found = occurrence(match);
    if (found === null) return null;
    if (found.hidden === null) return found.range;
    if (found.hidden.hasAttribute('data-drawing')) return null;
    found.hidden.dispatchEvent(new Event('beforematch', { bubbles: true }));
  }
  return null;
}

// Waits, a frame at a time, for the drawing that holds the match; shows it once drawn.
function awaitDrawing(match: SelectedMatch): void {
  let frames = 0;
  requestAnimationFrame(function look() {
    if (moved(match.from)) return;
    const range = drawnOccurrence(match);
    if (range !== null) {
      select(range);
      showInView(range);
    } else if (++frames < DRAWING_FRAMES) {
      requestAnimationFrame(look);
    }
  });
}

// Whether the selection is the one range given.
function selected(range: Range): boolean {
  const selection = window.getSelection();
  if (selection === null || selection.rangeCount !== 1) return false;
  const now = selection.getRangeAt(0);
  return now.compareBoundaryPoints(Range.START_TO_START, range) === 0 && now.compareBoundaryPoints(Range.END_TO_END, range) === 0;
}

/**
 * Runs `draw`, which draws, in place of the hidden text `target`, what it stands for (or
 * makes its stand-in again), and keeps a match that the browser selected in the text on
 * the same characters in the drawing.
 */
export function drawFound(target: Element, draw: () => void): void {
  const match = selectedMatch(target);
  draw();
  if (match === null) return;
  const range = drawnOccurrence(match);
  if (range === null) {
    awaitDrawing(match);
    return;
  }
  // The browser scrolls to its selection once its owner is told; should it scroll to where
  // its match stood instead, the frame brings the match into view.
  select(range);
  requestAnimationFrame(() => {
    if (selected(range)) showInView(range);
  });
}
