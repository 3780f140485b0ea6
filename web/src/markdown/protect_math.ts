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

export function protectMath(text: string): string {
  let out = '';
  let prose = 0;
  let at = 0;
  let runs: Map<number, number[]> | undefined;
  // The end of the backtick run the walk is in: found once per run, however many of its
  // backticks are tried as openers.
  let runEnd = 0;
  while (at < text.length) {
    let end: number | undefined;
    if (at === 0 || text[at - 1] === '\n') end = fenceEnd(text, at);
    if (end === undefined && text[at] === '`') {
      if (at >= runEnd) for (runEnd = at; text[runEnd] === '`'; ) runEnd += 1;
      end = codeSpanEnd(at, runEnd, (runs ??= backtickRuns(text)));
    }
    if (end === undefined) {
      at += 1;
      continue;
    }
    out += transformProse(text.slice(prose, at)) + text.slice(at, end);
    prose = at = end;
  }
  return out + transformProse(text.slice(prose));
}
