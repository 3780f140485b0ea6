// Prepares message text for the Markdown parser: single dollar signs are money far more
// often than mathematics, and many models write \( \) and \[ \] for formulas. Code is
// left exactly as written.

const FENCE_OPEN = /^ {0,4}(`{3,}|~{3,})/;

function fenceEnd(text: string, start: number): number | undefined {
  const lineEnd = text.indexOf('\n', start);
  const open = FENCE_OPEN.exec(text.slice(start, lineEnd < 0 ? undefined : lineEnd));
  if (!open) return undefined;
  if (lineEnd < 0) return text.length;
  const sign = open[1]![0]!;
  const closing = new RegExp(`^ {0,4}${sign === '`' ? '`' : '~'}{${open[1]!.length},}[ \\t]*$`);
  let at = lineEnd + 1;
  while (at < text.length) {
    const next = text.indexOf('\n', at);
    const line = text.slice(at, next < 0 ? undefined : next);
    if (closing.test(line)) return next < 0 ? text.length : next + 1;
    if (next < 0) break;
    at = next + 1;
  }
  return text.length;
}

// Every run of backticks (as long as it goes), by its length: where each one starts, in
// order. A span's closing run is looked up here, so that a text with many runs that close
// nothing is read once, not once per run.
function backtickRuns(text: string): Map<number, number[]> {
  const runs = new Map<number, number[]>();
  for (let at = text.indexOf('`'); at >= 0; ) {
    let end = at;
    while (text[end] === '`') end += 1;
    const starts = runs.get(end - at);
    if (starts) starts.push(at);
    else runs.set(end - at, [at]);
    at = text.indexOf('`', end);
  }
  return runs;
}

// The end of the code span that the backticks from `start` to `runEnd` open: just after the
// first later run of exactly as many backticks, if there is one.
function codeSpanEnd(start: number, runEnd: number, runs: Map<number, number[]>): number | undefined {
  const starts = runs.get(runEnd - start) ?? [];
  let low = 0;
  let high = starts.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (starts[middle]! < runEnd) low = middle + 1;
    else high = middle;
  }
  return low < starts.length ? starts[low]! + (runEnd - start) : undefined;
}

// The first `token` at or after `from` that no backslash precedes, or -1.
function unescapedIndex(text: string, token: string, from: number): number {
  for (let at = text.indexOf(token, from); at >= 0; at = text.indexOf(token, at + 1)) {
    if (text[at - 1] !== '\\') return at;
  }
  return -1;
}

// Each unescaped `open` with the shortest text up to the next unescaped `close`, rewritten.
// An opening without a closing after it leaves every later one without one too, so the
// search stops there, and the work stays in proportion to the text.
function replaceDelimited(text: string, open: string, close: string, rewrite: (body: string) => string): string {
  let out = '';
  let copied = 0;
  for (;;) {
    const start = unescapedIndex(text, open, copied);
    if (start < 0) break;
    const end = unescapedIndex(text, close, start + open.length);
    if (end < 0) break;
    out += text.slice(copied, start) + rewrite(text.slice(start + open.length, end));
    copied = end + close.length;
  }
  return out + text.slice(copied);
}

function transformProse(text: string): string {
  const money = text.replace(/(?<![\\$])\$(?!\$)/g, '\\$');
  const display = replaceDelimited(money, '\\[', '\\]', (body) => `\n\n$$\n${body.trim()}\n$$\n\n`);
  return replaceDelimited(display, '\\(', '\\)', (body) => `$${body}$`);
}

/**
 * Where a stretch of text between code may be cut in two without changing how it is
 * transformed: not inside a pair of math delimiters, nor, in a stretch whose end a later
 * text could move (`open`), after an opening delimiter that no closing one follows yet.
 * Returns a test for offsets, asked in increasing order.
 */
function uncutDelimiters(text: string, start: number, end: number, open: boolean): (at: number) => boolean {
  // The stretch alone, as it is transformed: what stands before it ends code (a backtick or a
  // line break), which escapes nothing.
  const stretch = text.slice(start, end);
  const pairs: Array<[number, number]> = [];
  let unclosed = end;
  for (const [opening, closing] of [
    ['\\[', '\\]'],
    ['\\(', '\\)'],
  ] as const) {
    for (let from = 0; ; ) {
      const first = unescapedIndex(stretch, opening, from);
      if (first < 0) break;
      const last = unescapedIndex(stretch, closing, first + opening.length);
      if (last < 0) {
        if (open) unclosed = Math.min(unclosed, start + first);
        break;
      }
      pairs.push([start + first, start + last + closing.length]);
      from = last + closing.length;
    }
  }
  pairs.sort((a, b) => a[0] - b[0]);
  let next = 0;
  let reach = -1;
  return (at) => {
    for (; next < pairs.length && pairs[next]![0] < at; next += 1) reach = Math.max(reach, pairs[next]![1]);
    return at <= unclosed && reach <= at;
  };
}

/**
 * A prepared text, and the points up to which nothing written after them could change it:
 * for each, its offset in the text and in the prepared text. For a text that starts with
 * the text up to such a point, the preparation is the prepared text up to it followed by
 * the preparation of the rest on its own. The points are line starts after a blank line,
 * where the next block of Markdown may start; a message that grows as it streams is then
 * prepared again only from the last one.
 */
export type SettledPreparation = { prepared: string; settled: Array<[number, number]> };

function prepare(text: string, settled: Array<[number, number]> | undefined): string {
  let out = '';
  let prose = 0;
  let at = 0;
  let runs: Map<number, number[]> | undefined;
  // The end of the backtick run the walk is in: found once per run, however many of its
  // backticks are tried as openers.
  let runEnd = 0;
  // The first backtick that closes nothing yet: a later text could close it.
  let lone = text.length;
  // The stretch of text from `prose` to `end`; `open` when a later text could move its end
  // (it ends the text, or the code after it ends there and could still grow or close).
  const addProse = (end: number, open: boolean) => {
    if (settled === undefined) {
      out += transformProse(text.slice(prose, end));
      return;
    }
    const uncut = uncutDelimiters(text, prose, end, open);
    // Searched within the stretch: from the end of the text back, the search would cross
    // every later stretch of a text with much code in it.
    const stretch = text.slice(prose, end);
    let from = prose;
    for (let line = stretch.indexOf('\n\n'); line >= 0; line = stretch.indexOf('\n\n', line + 1)) {
      const point = prose + line + 2;
      if (point <= from || point > lone || text[point] === '\n' || !uncut(point)) continue;
      out += transformProse(text.slice(from, point));
      settled.push([point, out.length]);
      from = point;
    }
    out += transformProse(text.slice(from, end));
  };
  while (at < text.length) {
    let end: number | undefined;
    if (at === 0 || text[at - 1] === '\n') end = fenceEnd(text, at);
    if (end === undefined && text[at] === '`') {
      if (at >= runEnd) for (runEnd = at; text[runEnd] === '`'; ) runEnd += 1;
      end = codeSpanEnd(at, runEnd, (runs ??= backtickRuns(text)));
      if (end === undefined) lone = Math.min(lone, at);
    }
    if (end === undefined) {
      at += 1;
      continue;
    }
    addProse(at, end >= text.length);
    out += text.slice(at, end);
    prose = at = end;
  }
  addProse(text.length, true);
  return out;
}

export function protectMath(text: string): string {
  return prepare(text, undefined);
}

/** `protectMath`, with the points from which it can be taken up again as the text grows. */
export function protectMathSettled(text: string): SettledPreparation {
  const settled: Array<[number, number]> = [];
  return { prepared: prepare(text, settled), settled };
}
