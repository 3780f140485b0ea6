import type { DiffRow } from './file_change_view';

/** Rows `start` to `end`, both included, that the diff view draws. */
export type DiffWindow = { start: number; end: number };

export const CONTEXT_ROWS = 5;
export const WHOLE_GAP_ROWS = 15;
export const REVEAL_STEP = 10;

/** How many hidden rows one press reveals: a short gap at once, a long one ten at a time. */
export function revealStep(hidden: number): number {
  return hidden <= WHOLE_GAP_ROWS ? hidden : REVEAL_STEP;
}

/** Joins windows too close to leave a worthwhile gap, and stretches them to the ends when little is left. */
export function mergeWindows(windows: readonly DiffWindow[], rowCount: number): DiffWindow[] {
  const result: DiffWindow[] = [];
  for (const window of windows) {
    const last = result[result.length - 1];
    if (last && window.start - last.end - 1 <= CONTEXT_ROWS) {
      result[result.length - 1] = { start: last.start, end: Math.max(last.end, window.end) };
    } else {
      result.push({ ...window });
    }
  }
  const first = result[0];
  if (first && first.start <= CONTEXT_ROWS) result[0] = { ...first, start: 0 };
  const last = result[result.length - 1];
  if (last && rowCount - last.end - 1 <= CONTEXT_ROWS) result[result.length - 1] = { ...last, end: rowCount - 1 };
  return result;
}

export function diffContextWindows(rows: readonly DiffRow[], context = CONTEXT_ROWS): DiffWindow[] {
  const lastIndex = rows.length - 1;
  const windows: DiffWindow[] = [];
  rows.forEach((row, index) => {
    if (row.type !== 'same') {
      windows.push({ start: Math.max(0, index - context), end: Math.min(lastIndex, index + context) });
    }
  });
  if (windows.length === 0 && rows.length > 0) windows.push({ start: 0, end: Math.min(lastIndex, 4) });
  return mergeWindows(windows, rows.length);
}

export function revealAbove(windows: readonly DiffWindow[], rowCount: number): DiffWindow[] {
  const first = windows[0];
  if (!first) return [...windows];
  const moved = { ...first, start: first.start - revealStep(first.start) };
  return mergeWindows([moved, ...windows.slice(1)], rowCount);
}

export function revealBelow(windows: readonly DiffWindow[], rowCount: number): DiffWindow[] {
  const last = windows[windows.length - 1];
  if (!last) return [...windows];
  const moved = { ...last, end: last.end + revealStep(rowCount - last.end - 1) };
  return mergeWindows([...windows.slice(0, -1), moved], rowCount);
}

/** Reveals rows of the gap after window `index`: all of it, the next ten below the window, or ten above the next. */
export function revealGap(
  windows: readonly DiffWindow[],
  rowCount: number,
  index: number,
  side: 'all' | 'below' | 'above',
): DiffWindow[] {
  const next = windows.slice();
  const current = next[index]!;
  const following = next[index + 1]!;
  if (side === 'all') next[index] = { ...current, end: following.start - 1 };
  else if (side === 'below') next[index] = { ...current, end: current.end + REVEAL_STEP };
  else next[index + 1] = { ...following, start: following.start - REVEAL_STEP };
  return mergeWindows(next, rowCount);
}

/**
 * The running total, per row, of source lines that lie between rows without being rows
 * (lines outside a patch's hunks): they can be counted but never revealed.
 */
export function omittedTotals(rows: readonly DiffRow[]): number[] {
  let previousOld = 0;
  let previousNew = 0;
  let total = 0;
  return rows.map((row) => {
    const oldLine = Number(row.oldLine) || 0;
    const newLine = Number(row.newLine) || 0;
    let gap = 0;
    if (oldLine !== 0 && previousOld !== 0) gap = Math.max(gap, oldLine - previousOld - 1);
    if (newLine !== 0 && previousNew !== 0) gap = Math.max(gap, newLine - previousNew - 1);
    previousOld = oldLine !== 0 ? oldLine : previousOld === 0 ? 0 : previousOld + gap;
    previousNew = newLine !== 0 ? newLine : previousNew === 0 ? 0 : previousNew + gap;
    total += gap;
    return total;
  });
}
