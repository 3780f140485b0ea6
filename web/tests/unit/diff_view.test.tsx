import { afterEach, describe, expect, it } from 'vitest';
import { DiffView, type DiffControls } from '../../src/diff_view/diff_view';
import { toFileChangeView, type DiffRow } from '../../src/diff_view/file_change_view';
import { WrapCodeContext } from '../../src/diff_view/wrap_code_context';
import { wordMarks } from '../../src/diff_view/word_marks';
import { fileChange, numberedLines, unifiedPatch } from './helpers/file_changes';
import { TEST_PALETTE } from './helpers/palette';
import { act, cleanup, render } from './helpers/render';

afterEach(cleanup);

const before = numberedLines(2000);
const wholeFile = toFileChangeView(
  fileChange({ before_text: before, patch: unifiedPatch(before, numberedLines(2000, { line: 1000, text: 'const line1000 = 0;' })) }),
).diff;

function shownNumbers(container: HTMLElement): string[] {
  return [...container.querySelectorAll('.diff-side[data-side="new"] .line-number')].map((cell) => cell.textContent!);
}

function buttons(container: HTMLElement): string[] {
  return [...container.querySelectorAll('button.diff-context-row')].map((button) => button.textContent!);
}

describe('DiffView', () => {
  it('shows a change in the middle of a whole file with five rows around it, and reveals ten at a time', () => {
    let controls: DiffControls | null = null;
    const { container } = render(
      <DiffView diff={wholeFile} active onControls={(given) => (controls = given)} scheme={TEST_PALETTE} />,
    );
    expect(shownNumbers(container)).toEqual(['995', '996', '997', '998', '999', '1000', '1001', '1002', '1003', '1004', '1005']);
    expect(buttons(container)).toEqual(['[Show 10 lines above', ']Show 10 lines below']);
    const revealed: number[] = [];
    for (let press = 0; press < 5; press += 1) {
      const shown = shownNumbers(container).length;
      act(() => controls!.above());
      revealed.push(shownNumbers(container).length - shown);
    }
    expect(revealed).toEqual([10, 10, 10, 10, 10]);
    expect(shownNumbers(container)[0]).toBe('945');
  });

  it('hands its controls up only while active, and null when it stops', () => {
    const given: Array<DiffControls | null> = [];
    const view = render(<DiffView diff={wholeFile} active={false} onControls={(c) => given.push(c)} scheme={TEST_PALETTE} />);
    expect(given).toEqual([]);
    expect(view.container.querySelector('.key-hint')).toBeNull();
    view.rerender(<DiffView diff={wholeFile} active onControls={(c) => given.push(c)} scheme={TEST_PALETTE} />);
    view.rerender(<DiffView diff={wholeFile} active={false} onControls={(c) => given.push(c)} scheme={TEST_PALETTE} />);
    expect(given.map((c) => c !== null)).toEqual([true, false]);
  });

  it('counts the lines between two hunks, and reveals a gap of 6 rows (changes 17 rows apart) with one button', () => {
    const rows: DiffRow[] = [
      ...Array.from({ length: 3 }, (_, i): DiffRow => ({ oldLine: `${18 + i}`, newLine: `${18 + i}`, oldText: 'a', newText: 'a', type: 'same' })),
      ...Array.from({ length: 3 }, (_, i): DiffRow => ({ oldLine: `${40 + i}`, newLine: `${40 + i}`, oldText: 'b', newText: 'b', type: 'same' })),
    ];
    rows[1] = { ...rows[1]!, newText: 'A', type: 'changed' };
    const { container } = render(<DiffView diff={rows} active={false} scheme={TEST_PALETTE} />);
    const omitted = [...container.querySelectorAll('div.diff-context-row')].map((row) => row.textContent);
    expect(omitted).toEqual(['19 lines omitted']);
    expect(omitted.length).toBe(1);
    const gapRows = rows.concat(Array.from({ length: 14 }, (_, i): DiffRow => ({ oldLine: `${43 + i}`, newLine: `${43 + i}`, oldText: 'c', newText: i === 12 ? 'C' : 'c', type: i === 12 ? 'changed' : 'same' })));
    const gap = render(<DiffView diff={gapRows} active={false} scheme={TEST_PALETTE} />);
    expect(buttons(gap.container)).toEqual(['Show 6 lines']);
    act(() => (gap.container.querySelector('button.diff-context-row') as HTMLButtonElement).click());
    expect(buttons(gap.container)).toEqual([]);
  });

  it('marks the one identifier that changed on each side', () => {
    const marks = wordMarks('const total = count + 1;', 'const total = amount + 1;');
    expect(marks!.old.filter((piece) => piece.changed).map((piece) => piece.text)).toEqual(['count']);
    expect(marks!.new.filter((piece) => piece.changed).map((piece) => piece.text)).toEqual(['amount']);
    const row: DiffRow = { oldLine: '1', newLine: '1', oldText: 'const total = count + 1;', newText: 'const total = amount + 1;', type: 'changed' };
    const { container } = render(<DiffView diff={[row]} active={false} scheme={TEST_PALETTE} />);
    const marked = [...container.querySelectorAll('.word-diff-change')].map((mark) => mark.textContent);
    expect(marked).toEqual(['count', 'amount']);
    expect(container.querySelector('.diff-side[data-side="old"]')!.className).toContain('removed');
    expect(container.querySelector('.diff-side[data-side="new"]')!.className).toContain('added');
  });

  it('draws two labelled columns, one side each, when code wrapping is off', () => {
    const { container } = render(
      <WrapCodeContext.Provider value={false}>
        <DiffView diff={wholeFile} active={false} scheme={TEST_PALETTE} />
      </WrapCodeContext.Provider>,
    );
    const columns = [...container.querySelectorAll('.diff-column')];
    expect(columns.map((column) => column.getAttribute('aria-label'))).toEqual(['Original code', 'Modified code']);
    expect(columns[0]!.querySelectorAll('.diff-side[data-side="new"]')).toHaveLength(0);
    expect(columns[1]!.querySelectorAll('.diff-side[data-side="new"]')).toHaveLength(11);
    expect(container.querySelector('.split-diff')).toBeNull();
  });

  it('starts again from the first windows when the rows change', () => {
    const view = render(<DiffView diff={wholeFile} active={false} scheme={TEST_PALETTE} />);
    act(() => (view.container.querySelector('button.diff-context-row') as HTMLButtonElement).click());
    expect(shownNumbers(view.container)).toHaveLength(21);
    view.rerender(<DiffView diff={[...wholeFile]} active={false} scheme={TEST_PALETTE} />);
    expect(shownNumbers(view.container)).toHaveLength(11);
  });
});
