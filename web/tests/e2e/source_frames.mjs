// Watches every frame the page draws for Markdown shown as written: runs in the page before
// its scripts (Page.addScriptToEvaluateOnNewDocument), and counts, in each frame after its
// scripts and layout, the frames in which an assistant message shows in the window a text
// that holds a mark of the Markdown source (a heading's #, strong's **, a fence, a table's
// delimiter row, a link's target). Text hidden from view (away from it, or kept hidden for
// the browser's search) does not count. `tail` characters at a message's end are not looked
// at: the end of a text still streaming is drawn as its whole text parses, and an opened
// mark there (`**bol`) is drawn as written by the whole parse too.
export function watchSourceFrames({ tail }) {
  const MARKS = /\*\*|```|(?:^|\n)#{1,6} |\| --- \||\]\(https?:/;
  const seen = { frames: 0, shown: 0, examples: [] };
  window.__sourceFrames = seen;
  // Whether an element's text is painted: the element is not hidden, and neither it nor an
  // element around it skips its contents (`content-visibility: hidden`, which an element
  // hidden until the browser's search finds in it has).
  const shown = (element) => {
    if (!element.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true, opacityProperty: true })) return false;
    for (let at = element; at !== null; at = at.parentElement) if (getComputedStyle(at).contentVisibility === 'hidden') return false;
    return true;
  };
  const look = () => {
    seen.frames += 1;
    const bottom = window.innerHeight;
    let found;
    for (const message of document.querySelectorAll('section.transcript[data-active] .assistant-message')) {
      const box = message.getBoundingClientRect();
      if (box.bottom < 0 || box.top > bottom) continue;
      const length = message.textContent.length;
      const walker = document.createTreeWalker(message, NodeFilter.SHOW_TEXT);
      let offset = 0;
      for (let node = walker.nextNode(); node !== null && found === undefined; node = walker.nextNode()) {
        const at = offset;
        offset += node.data.length;
        if (at > length - tail || !MARKS.test(node.data)) continue;
        if (!shown(node.parentElement)) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        if ([...range.getClientRects()].some((rect) => rect.width > 0 && rect.bottom > 0 && rect.top < bottom)) found = node.data.slice(0, 120);
      }
      if (found !== undefined) break;
    }
    if (found === undefined) return;
    seen.shown += 1;
    if (seen.examples.length < 5) seen.examples.push({ frame: seen.frames, text: found });
  };
  // A resize observer reports within the frame, after its animation-frame scripts and its
  // layout, before it is painted: a box that changes its width every frame has it report
  // every frame. Observers report in the order they were made, and the page's own (which
  // scroll to the end of a growing text, say) may change what is shown: the count starts
  // again, after them, once the page has made them (`resetSourceFrames`).
  let observer;
  let probe;
  seen.start = () => {
    observer?.disconnect();
    probe ??= document.createElement('div');
    probe.style.cssText = 'position:fixed;left:-10px;top:0;width:1px;height:1px;pointer-events:none';
    document.documentElement.append(probe);
    observer = new ResizeObserver(look);
    observer.observe(probe);
  };
  let wide = false;
  const step = () => {
    wide = !wide;
    if (probe !== undefined) probe.style.width = wide ? '2px' : '1px';
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

/** The frames drawn since the page loaded, and those of them that showed Markdown as written. */
export function sourceFrames(page) {
  return page.evaluate(() => {
    const { frames, shown, examples } = window.__sourceFrames;
    return { frames, shown, examples };
  });
}

/** Starts the count afresh, looking after every observer the page has made so far. */
export function resetSourceFrames(page) {
  return page.evaluate(() => {
    Object.assign(window.__sourceFrames, { frames: 0, shown: 0, examples: [] });
    window.__sourceFrames.start();
  });
}
