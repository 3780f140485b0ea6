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

function codeSpanEnd(text: string, start: number): number | undefined {
  let runEnd = start;
  while (text[runEnd] === '`') runEnd += 1;
  const run = text.slice(start, runEnd);
  let from = runEnd;
  for (;;) {
    const found = text.indexOf(run, from);
    if (found < 0) return undefined;
    const after = found + run.length;
    if (text[found - 1] !== '`' && text[after] !== '`') return after;
    from = found + 1;
  }
}

function transformProse(text: string): string {
  return text
    .replace(/(?<![\\$])\$(?!\$)/g, '\\$')
    .replace(/(?<!\\)\\\[([\s\S]*?)(?<!\\)\\\]/g, (_match, body: string) => `\n\n$$\n${body.trim()}\n$$\n\n`)
    .replace(/(?<!\\)\\\(([\s\S]*?)(?<!\\)\\\)/g, (_match, body: string) => `$${body}$`);
}

export function protectMath(text: string): string {
  let out = '';
  let prose = 0;
  let at = 0;
  while (at < text.length) {
    let end: number | undefined;
    if (at === 0 || text[at - 1] === '\n') end = fenceEnd(text, at);
    if (end === undefined && text[at] === '`') end = codeSpanEnd(text, at);
    if (end === undefined) {
      at += 1;
      continue;
    }
    out += transformProse(text.slice(prose, at)) + text.slice(at, end);
    prose = at = end;
  }
  return out + transformProse(text.slice(prose));
}
