// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  diffContextWindows,
  mergeWindows,
  omittedTotals,
  revealAbove,
  revealBelow,
  revealGap,
  revealStep,
} from '../../src/diff_view/diff_windows';
import type { DiffRow } from '../../src/diff_view/file_change_view';

function rows(count: number, changedAt: readonly number[] = []): DiffRow[] {
  return Array.from({ length: count }, (_, index) => ({
    oldLine: String(index + 1),
    newLine: String(index + 1),
    oldText: `${index}`,
    newText: changedAt.includes(index) ? 'x' : `${index}`,
    type: changedAt.includes(index) ? 'changed' : 'same',
  }));
}

describe('diff windows', () => {
  it.each([
    ['a change in the middle of 2,000 rows', rows(2000, [1000]), [{ start: 995, end: 1005 }]],
    ['two changes 11 rows apart', rows(100, [40, 51]), [{ start: 35, end: 56 }]],
    ['two changes 17 rows apart', rows(100, [40, 57]), [{ start: 35, end: 45 }, { start: 52, end: 62 }]],
    ['a change within the first 11 rows', rows(100, [10]), [{ start: 0, end: 15 }]],
    ['a change near the end', rows(100, [90]), [{ start: 85, end: 99 }]],
    ['only same rows', rows(100), [{ start: 0, end: 4 }]],
    ['ten same rows or fewer', rows(10), [{ start: 0, end: 9 }]],
    ['no rows', rows(0), []],
  ])('first windows for %s', (_name, given, expected) => {
    expect(diffContextWindows(given)).toEqual(expected);
  });

  it('reveals ten rows above at a time until fifteen or fewer remain, then the rest', () => {
    let windows = diffContextWindows(rows(2000, [60]));
    expect(windows).toEqual([{ start: 55, end: 65 }]);
    const revealed: number[] = [];
    for (let press = 0; press < 5; press += 1) {
      const before = windows[0]!.start;
      windows = revealAbove(windows, 2000);
      revealed.push(before - windows[0]!.start);
    }
    expect(revealed).toEqual([10, 10, 10, 10, 15]);
    expect(revealAbove(windows, 2000)).toEqual(windows);
  });

  it('reveals below and across gaps, merging windows that meet', () => {
    const count = 100;
    expect(revealBelow([{ start: 0, end: 50 }], count)).toEqual([{ start: 0, end: 60 }]);
    expect(revealBelow([{ start: 0, end: 80 }], count)).toEqual([{ start: 0, end: 90 }]);
    expect(revealBelow([{ start: 0, end: 85 }], count)).toEqual([{ start: 0, end: 99 }]);
    const split = [{ start: 10, end: 20 }, { start: 60, end: 70 }];
    expect(revealGap(split, count, 0, 'below')).toEqual([{ start: 10, end: 30 }, { start: 60, end: 70 }]);
    expect(revealGap(split, count, 0, 'above')).toEqual([{ start: 10, end: 20 }, { start: 50, end: 70 }]);
    expect(revealGap([{ start: 10, end: 20 }, { start: 30, end: 40 }], count, 0, 'all')).toEqual([{ start: 10, end: 40 }]);
  });

  it('normalises windows: merges near ones and reaches the ends when little is left', () => {
    expect(mergeWindows([{ start: 6, end: 10 }, { start: 16, end: 20 }, { start: 27, end: 30 }], 40)).toEqual([
      { start: 6, end: 20 },
      { start: 27, end: 30 },
    ]);
    expect(mergeWindows([{ start: 5, end: 10 }, { start: 20, end: 34 }], 40)).toEqual([
      { start: 0, end: 10 },
      { start: 20, end: 39 },
    ]);
    expect([revealStep(15), revealStep(16), revealStep(3)]).toEqual([15, 10, 3]);
  });

  it('counts the lines between hunks, and nothing for rows without numbers', () => {
    const hunks: DiffRow[] = [
      { oldLine: '19', newLine: '19', oldText: '', newText: '', type: 'same' },
      { oldLine: '20', newLine: '20', oldText: '', newText: '', type: 'same' },
      { oldLine: '', newLine: '21', oldText: '', newText: '', type: 'added' },
      { oldLine: '40', newLine: '41', oldText: '', newText: '', type: 'same' },
    ];
    expect(omittedTotals(hunks)).toEqual([0, 0, 0, 19]);
    const fragment = hunks.map((row) => ({ ...row, oldLine: '', newLine: '' }));
    expect(omittedTotals(fragment)).toEqual([0, 0, 0, 0]);
  });
});
