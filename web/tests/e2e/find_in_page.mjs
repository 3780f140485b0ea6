// The browser's find-in-page, step by step as chromium and Firefox take it, for a headless
// chromium, which has no find bar and whose protocol offers no find. Both look for the text
// in document order, hidden text included; a match inside elements hidden until found is
// revealed: `beforematch` at each of them, innermost first, then their `hidden` taken away.
// - Chromium reveals in a task of its own and scrolls to the match in the next animation
//   frame; a match that its page took off the document meanwhile (the range collapsed) is
//   looked for again from where it stood, and revealed again if it is hidden again, frame
//   after frame, until one stands. That one is scrolled to the middle of the window, unless
//   it is in view whole. It never selects its match.
// - Firefox selects the match before it reveals it, and scrolls to the selection, as the
//   page has left it, right after, in the same task; it does not look again.

/**
 * In the page: finds `word` in the active transcript, from its start, as chromium does, or,
 * with `selects`, as Firefox does. Resolves with the number of reveals it took and the
 * window's offset once the match was scrolled to; fails when no match stands within 600
 * frames.
 */
export function findInPage({ word, selects = false }) {
  const transcript = document.querySelector('section.transcript[data-active]');
  // The first occurrence from the (collapsed) range `from` on, or from the transcript's start.
  const nextMatch = (from) => {
    const walker = document.createTreeWalker(transcript, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      for (let at = node.data.indexOf(word); at >= 0; at = node.data.indexOf(word, at + 1)) {
        if (from !== null && from.comparePoint(node, at) < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + word.length);
        return range;
      }
    }
    return null;
  };
  const reveal = (range) => {
    const hidden = [];
    for (let element = range.startContainer.parentElement; element !== null; element = element.parentElement) {
      if (element.getAttribute('hidden') === 'until-found') hidden.push(element);
    }
    for (const element of hidden) element.dispatchEvent(new Event('beforematch', { bubbles: true }));
    for (const element of hidden) element.removeAttribute('hidden');
    return hidden.length > 0;
  };
  const scrollTo = (range) => {
    const box = range.getBoundingClientRect();
    if (box.top < 0 || box.bottom > window.innerHeight) window.scrollBy({ top: box.top + box.height / 2 - window.innerHeight / 2, behavior: 'instant' });
    return window.scrollY;
  };
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  return (async () => {
    let range = nextMatch(null);
    if (range === null) throw new Error(`no match for ${word}`);
    if (selects) {
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
      const reveals = reveal(range) ? 1 : 0;
      const selected = window.getSelection();
      if (selected.rangeCount === 0) throw new Error(`the selection of ${word} is gone`);
      return { reveals, scrollY: scrollTo(selected.getRangeAt(0)) };
    }
    let reveals = 0;
    for (let frames = 0; frames < 600; frames += 1) {
      if (range === null) throw new Error(`no match for ${word} after ${reveals} reveals`);
      await nextTask();
      if (reveal(range)) reveals += 1;
      await nextFrame();
      if (range.collapsed) {
        range = nextMatch(range);
        continue;
      }
      return { reveals, scrollY: scrollTo(range) };
    }
    throw new Error(`the match of ${word} never stood still for its scroll after ${reveals} reveals`);
  })();
}

/**
 * In the page: watches the `frames` animation frames after a find of `word` and resolves
 * with one line for each frame in which the word was not drawn in view, the page followed
 * its tail, or, with `selected`, the word was not the selection. The drawn word is its
 * first occurrence outside any hidden element, and in view means within the window above
 * the session bar.
 */
export function findStays({ word, frames, selected = false }) {
  const transcript = document.querySelector('section.transcript[data-active]');
  const drawnWord = () => {
    const walker = document.createTreeWalker(transcript, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const at = node.data.indexOf(word);
      if (at < 0 || node.parentElement.closest('[hidden], .far-text') !== null) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + word.length);
      return range;
    }
    return null;
  };
  return new Promise((resolve) => {
    const faults = [];
    let seen = 0;
    requestAnimationFrame(function watch() {
      const range = drawnWord();
      const box = range?.getBoundingClientRect();
      const bar = document.querySelector('.session-bar')?.getBoundingClientRect().top ?? window.innerHeight;
      const following = document.querySelector('.app-shell').getAttribute('data-follow-tail');
      const selection = window.getSelection();
      const fault = [];
      if (range === null) fault.push('the word is not drawn');
      else if (box.top < 0 || box.bottom > bar) fault.push(`the word stands at ${Math.round(box.top)} px`);
      if (following !== 'false') fault.push('the page follows its tail');
      if (selected && (range === null || selection.rangeCount !== 1 || selection.getRangeAt(0).compareBoundaryPoints(Range.START_TO_START, range) !== 0 || String(selection) !== word)) {
        fault.push(`the selection is ${JSON.stringify(String(selection).slice(0, 40))}`);
      }
      if (fault.length > 0) faults.push(`frame ${seen}: ${fault.join(', ')} (window at ${Math.round(window.scrollY)})`);
      seen += 1;
      if (seen < frames) requestAnimationFrame(watch);
      else resolve(faults);
    });
  });
}
