// How deep the parser would nest a stretch of Markdown, told without parsing it: the parser's
// work per character grows with the depth of what it holds open (each line is tried against
// every quote and list item around it, each closing mark is matched back through the marks
// inside it), and its recursion grows with it, so that a few kilobytes nested thousands
// deep hold a thread for minutes or overflow its stack. One pass over the text counts what
// a line holds open (quote marks, list items by their indentation) and, in each paragraph,
// the emphasis, strikethrough and link marks that close others around them, matched as the
// parser matches them. The count is an estimate, a little higher than the parser's for some
// marks (a strong mark counts two; brackets within brackets count, though the parser makes
// no link within a link), and blind to an item that a lazy line goes on.

import { MARKDOWN_DEPTH } from '../controls/drawing_limits';

/** A run of emphasis, strikethrough or bracket marks in a paragraph. */
type Run = { key: string; at: number; left: number; opened: number; closed: number };

const isSpace = (character: string | undefined) => character === undefined || /\s/u.test(character);
const isPunctuation = (character: string | undefined) => character !== undefined && /[\p{P}\p{S}]/u.test(character);

// The marks of a paragraph, matched the way the parser matches them: a closing run takes
// the nearest opening run of its own kind, and the openings between the two are passed
// over for good. Each run remembers how many of its marks opened and closed.
class Paragraph {
  readonly runs: Run[] = [];
  private readonly open = new Map<string, Run[]>();

  add(key: string, at: number, length: number, opens: boolean, closes: boolean) {
    const run: Run = { key, at, left: length, opened: 0, closed: 0 };
    this.runs.push(run);
    const stack = this.open.get(key);
    while (closes && run.left > 0 && stack !== undefined && stack.length > 0) {
      const opener = stack.at(-1)!;
      const matched = Math.min(opener.left, run.left);
      opener.left -= matched;
      opener.opened += matched;
      run.left -= matched;
      run.closed += matched;
      if (opener.left === 0) stack.pop();
      if (key !== '[') this.passOver(opener.at);
    }
    if (opens && run.left > 0) {
      if (stack === undefined) this.open.set(key, [run]);
      else stack.push(run);
    }
  }

  // Emphasis marks opened after `at`, inside a pair that just closed, close nothing later.
  private passOver(at: number) {
    for (const [key, stack] of this.open) {
      if (key === '[') continue;
      while (stack.length > 0 && stack.at(-1)!.at > at) stack.pop();
    }
  }

  /** The most marks open around a character of the paragraph. */
  depth(): number {
    let open = 0;
    let most = 0;
    for (const run of this.runs) {
      open += run.opened - run.closed;
      if (run.opened > 0) most = Math.max(most, open);
    }
    return most;
  }
}

// Where a thematic break that ends the line begins (a line of at least three of one of
// `-`, `*` or `_` with only blanks between): marks there begin no list item. The line's end
// when there is none.
function breakStart(text: string, start: number, end: number): number {
  let at = end;
  while (at > start && (text[at - 1] === ' ' || text[at - 1] === '\t' || text[at - 1] === '\r')) at -= 1;
  const mark = text[at - 1];
  if (mark !== '-' && mark !== '*' && mark !== '_') return end;
  let count = 0;
  let first = at;
  for (let index = at - 1; index >= start; index -= 1) {
    const character = text[index];
    if (character === mark) {
      count += 1;
      first = index;
    } else if (character !== ' ' && character !== '\t') {
      break;
    }
  }
  return count >= 3 ? first : end;
}

// The end of a list item's marker at `at` (a bullet, or a number and its dot or parenthesis)
// when a blank or the line's end follows it, or -1.
function markerEnd(text: string, at: number, end: number): number {
  let after = at;
  const character = text[at];
  if (character === '-' || character === '+' || character === '*') {
    after = at + 1;
  } else {
    while (after < end && after - at < 9 && text.charCodeAt(after) >= 48 && text.charCodeAt(after) <= 57) after += 1;
    if (after === at || (text[after] !== '.' && text[after] !== ')')) return -1;
    after += 1;
  }
  return after === end || text[after] === ' ' || text[after] === '\t' || text[after] === '\r' ? after : -1;
}

/**
 * Where the first stretch of `text` between `start` and `end` (the start of a line, where
 * the parser starts afresh) that nests more than `limit` levels deep begins: the start of
 * the line that holds too much open, or of the paragraph whose marks nest too deep. -1 when
 * the whole of it nests no deeper.
 */
export function deepStretch(text: string, start = 0, end = text.length, limit = MARKDOWN_DEPTH): number {
  // The column where the content of each list item open begins, innermost last.
  const items: number[] = [];
  let fence: { mark: string; length: number } | null = null;
  let paragraph: Paragraph | null = null;
  let paragraphStart = -1;
  let paragraphLevels = 0;
  // Whether the paragraph read so far nests too deep; it ends there.
  const endParagraph = () => {
    const deep = paragraph !== null && paragraphLevels + paragraph.depth() > limit;
    paragraph = null;
    return deep;
  };
  for (let line = start; line < end; ) {
    const found = text.indexOf('\n', line);
    const lineEnd = found === -1 || found > end ? end : found;
    const next = lineEnd + 1;
    let at = line;
    let column = 0;
    const blanks = () => {
      for (; at < lineEnd && (text[at] === ' ' || text[at] === '\t'); at += 1) column = text[at] === '\t' ? column + 4 - (column % 4) : column + 1;
    };
    blanks();
    if (fence !== null) {
      // A fence's lines are code, and nothing in them nests; a quoted fence closes after its marks.
      while (at < lineEnd && (text[at] === '>' || text[at] === ' ' || text[at] === '\t')) at += 1;
      const closing = fenceAt(text, at, lineEnd);
      if (closing !== null && closing.mark === fence.mark && closing.length >= fence.length && closing.info.trim() === '') fence = null;
      line = next;
      continue;
    }
    if (at >= lineEnd || text[at] === '\r') {
      if (endParagraph()) return paragraphStart;
      line = next;
      continue;
    }
    // An item ends at a line less indented than its content.
    while (items.length > 0 && items.at(-1)! > column) items.pop();
    const thematic = breakStart(text, at, lineEnd);
    let quotes = 0;
    let marked = false;
    for (;;) {
      const after = at < thematic ? markerEnd(text, at, lineEnd) : -1;
      if (text[at] === '>') {
        quotes += 1;
        at += 1;
        column += 1;
        blanks();
      } else if (after !== -1) {
        column += after - at;
        at = after;
        const from = column;
        blanks();
        // The content begins after one to four blanks; after more, the item holds code.
        items.push(column > from && column - from <= 4 ? column : from + 1);
        marked = true;
      } else {
        break;
      }
    }
    const levels = quotes + items.length;
    const opening = fenceAt(text, at, lineEnd);
    const isFence = opening !== null && !(opening.mark !== '~' && opening.info.includes(opening.mark));
    if ((marked || at >= thematic || text[at] === '#' || isFence) && endParagraph()) return paragraphStart;
    if (levels > limit) return paragraph === null ? line : paragraphStart;
    if (isFence) {
      fence = opening;
    } else if (at < thematic) {
      if (paragraph === null) {
        paragraph = new Paragraph();
        paragraphStart = line;
        paragraphLevels = levels;
      } else {
        paragraphLevels = Math.max(paragraphLevels, levels);
      }
      readMarks(text, at, lineEnd, paragraph);
    }
    line = next;
  }
  return endParagraph() ? paragraphStart : -1;
}

// The fence (of code, or of a formula) that a line's content at `at` opens or closes, if it
// is one: its mark, how many of it, and what follows them on the line.
function fenceAt(text: string, at: number, end: number): { mark: string; length: number; info: string } | null {
  const mark = text[at];
  if (mark !== '`' && mark !== '~' && mark !== '$') return null;
  let after = at;
  while (after < end && text[after] === mark) after += 1;
  if (after - at < (mark === '$' ? 2 : 3)) return null;
  return { mark, length: after - at, info: text.slice(after, end) };
}

// The emphasis, strikethrough and bracket marks of a line of a paragraph, from `at` on.
function readMarks(text: string, at: number, end: number, paragraph: Paragraph) {
  for (let index = at; index < end; index += 1) {
    const character = text[index]!;
    if (character === '\\') {
      index += 1;
    } else if (character === '[') {
      paragraph.add('[', index, 1, true, false);
    } else if (character === ']') {
      paragraph.add('[', index, 1, false, true);
    } else if (character === '*' || character === '_' || character === '~') {
      let runEnd = index + 1;
      while (runEnd < end && text[runEnd] === character) runEnd += 1;
      const length = runEnd - index;
      const before = index === at ? undefined : text[index - 1];
      const after = runEnd === end ? undefined : text[runEnd];
      const left = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
      const right = !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
      const opens = character === '_' ? left && (!right || isPunctuation(before)) : left;
      const closes = character === '_' ? right && (!left || isPunctuation(after)) : right;
      // Strikethrough takes one or two tildes, and closes only a run as long.
      if (character !== '~') paragraph.add(character, index, length, opens, closes);
      else if (length <= 2) paragraph.add(`~${length}`, index, length, opens, closes);
      index = runEnd - 1;
    }
  }
}
