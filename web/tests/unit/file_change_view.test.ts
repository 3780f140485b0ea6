// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { toFileChangeView } from '../../src/diff_view/file_change_view';
import { fileChange, numberedLines, unifiedPatch } from './helpers/file_changes';

const TWO_HUNKS = [
  '--- a/x.ts',
  '+++ b/x.ts',
  '@@ -18,2 +18,2 @@',
  ' a',
  '-b',
  '+B',
  '@@ -40,2 +40,3 @@',
  ' c',
  '+d',
  ' e',
  '\\ No newline at end of file',
  '',
].join('\n');

describe('toFileChangeView', () => {
  it.each([
    ['new contents only', { created: true, after_text: 'hello\n' }, 'contents', 'Add', 'hello\n'],
    ['a deletion without patch or before text', { deleted: true }, 'none', 'Delete', ''],
    ['a move without patch', { new_path: '/work/app/src/next.ts' }, 'none', 'Move', ''],
    ['a hunk header without numbers', { patch: '@@ -x +y @@\n-a\n+b\n' }, 'text', '', '@@ -x +y @@\n-a\n+b'],
    ['a hunk whose counts do not match its lines', { patch: '--- a\n+++ b\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n' }, 'text', '', '--- a\n+++ b\n@@ -1,3 +1,3 @@\n a\n-b\n+B'],
    ['a text that is no patch at all', { patch: 'just words  \n\n' }, 'text', '', 'just words'],
    ['an empty patch with no files', { patch: '' }, 'none', '', ''],
  ] as const)('draws %s', (_name, fields, representation, operation, text) => {
    const view = toFileChangeView(fileChange(fields));
    expect([view.representation, view.operation, view.text]).toEqual([representation, operation, text]);
  });

  it('pairs removed and added lines into changed rows and counts each side', () => {
    const patch = ['@@ -1,4 +1,4 @@', ' keep', '-old one', '-old two', '+new one', ' tail', '+extra', ''].join('\n');
    const view = toFileChangeView(fileChange({ patch: `--- a\n+++ b\n${patch}` }));
    expect(view.representation).toBe('diff');
    expect(view.diff.map((row) => [row.type, row.oldLine, row.newLine, row.oldText, row.newText])).toEqual([
      ['same', '1', '1', 'keep', 'keep'],
      ['changed', '2', '2', 'old one', 'new one'],
      ['removed', '3', '', 'old two', ''],
      ['same', '4', '3', 'tail', 'tail'],
      ['added', '', '4', '', 'extra'],
    ]);
    expect([view.additions, view.deletions]).toEqual([2, 2]);
  });

  it('shows a one-line edit of a 2,000-line file over the whole file when the before text is known, however busy the machine', () => {
    const before = numberedLines(2000);
    const after = numberedLines(2000, { line: 1000, text: 'const line1000 = 0;' });
    const patch = unifiedPatch(before, after);
    // A clock that jumps a second at every look: what a loaded machine looks like to a bound in time.
    let now = Date.now();
    const clock = vi.spyOn(Date, 'now').mockImplementation(() => (now += 1000));
    let view;
    try {
      view = toFileChangeView(fileChange({ before_text: before, patch }));
    } finally {
      clock.mockRestore();
    }
    expect(view.diff).toHaveLength(2000);
    expect(view.diff.filter((row) => row.type !== 'same')).toEqual([
      { type: 'changed', oldLine: '1000', newLine: '1000', oldText: 'const line1000 = 1000;', newText: 'const line1000 = 0;' },
    ]);
  });

  it('keeps the patch hunks of a file whose whole-file diff would take too long, on a busy machine as on an idle one', () => {
    // Every 40th line of 20,000 changed: 500 edits, past what a whole-file diff of this size may explore.
    const before = numberedLines(20000);
    const lines = before.split('\n').map((line, index) => (index % 40 === 0 && line !== '' ? `${line} // changed` : line));
    const after = lines.join('\n');
    const patch = unifiedPatch(before, after);
    const view = toFileChangeView(fileChange({ before_text: before, patch }));
    expect(view.representation).toBe('diff');
    expect(view.diff.length).toBeLessThan(20000);
    expect([view.additions, view.deletions]).toEqual([500, 500]);
    expect(view.diff[0]).toMatchObject({ type: 'changed', oldLine: '1', newLine: '1' });
  });

  it('keeps the patch hunks when the patch does not fit the before text', () => {
    const before = numberedLines(50);
    const after = numberedLines(50, { line: 20, text: 'changed' });
    const view = toFileChangeView(fileChange({ before_text: numberedLines(50, { line: 19, text: 'drifted' }), patch: unifiedPatch(before, after) }));
    expect(view.diff).toHaveLength(7);
    expect(view.diff[0]!.oldLine).toBe('17');
  });

  it('uses the after text over the patch, and an empty new text for a deletion', () => {
    const before = 'a\nb\n';
    const moved = toFileChangeView(fileChange({ before_text: before, after_text: 'a\nc\n', patch: null }));
    expect(moved.diff.map((row) => row.type)).toEqual(['same', 'changed']);
    const deleted = toFileChangeView(fileChange({ before_text: before, deleted: true, patch: null }));
    expect(deleted.diff.map((row) => row.type)).toEqual(['removed', 'removed']);
    expect(deleted.deletions).toBe(2);
  });

  it('takes the hunks of every file of a patch and skips the no-newline marker', () => {
    const view = toFileChangeView(fileChange({ patch: TWO_HUNKS }));
    expect(view.diff.map((row) => `${row.type}:${row.oldLine}:${row.newLine}`)).toEqual([
      'same:18:18', 'changed:19:19', 'same:40:40', 'added::41', 'same:41:42',
    ]);
  });

  it('drops every line number of a fragment', () => {
    const view = toFileChangeView(fileChange({ patch: TWO_HUNKS, fragment: true }));
    expect(view.diff.every((row) => row.oldLine === '' && row.newLine === '')).toBe(true);
  });
});
