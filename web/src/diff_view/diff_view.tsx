import './diff_view.css';
import { Highlight } from 'prism-react-renderer';
import { Fragment, memo, useCallback, useEffect, useMemo, useRef, useState, useContext, type CSSProperties, type ReactNode } from 'react';
import { KeyHint } from '../controls/key_hint';
import { KEY_COMMANDS } from '../controls/key_commands';
import { lazyRows } from '../controls/lazy_group';
import { CodeLine } from '../markdown/code_line';
import type { Palette } from '../theme/palette';
import type { PrismTheme } from 'prism-react-renderer';
import { diffLook } from './diff_theme';
import {
  diffContextWindows,
  omittedTotals,
  revealAbove,
  revealBelow,
  revealGap,
  revealStep,
  REVEAL_STEP,
  WHOLE_GAP_ROWS,
  type DiffWindow,
} from './diff_windows';
import type { DiffRow } from './file_change_view';
import { wordMarks, type WordPiece } from './word_marks';
import { WrapCodeContext } from './wrap_code_context';

export type DiffControls = { above: () => void; below: () => void };

type DiffViewProps = {
  diff: readonly DiffRow[];
  active: boolean;
  aboveKeyActive?: boolean;
  belowKeyActive?: boolean;
  onControls?: (controls: DiffControls | null) => void;
  scheme: Palette;
};

// Made once: a number format is slow to make, and a long diff draws many counts.
let madeFormat: Intl.NumberFormat | undefined;
const numberFormat = () => (madeFormat ??= new Intl.NumberFormat());

// Every piece is highlighted as TypeScript whatever the file is: close enough for most code,
// and one grammar keeps a line's pieces consistent.
function Highlighted({ text, theme }: { text: string; theme: PrismTheme }) {
  // An empty side keeps the line's height with a space, which has no colour to give.
  if (text === '') return ' ';
  return (
    <Highlight code={text} language="typescript" theme={theme}>
      {({ tokens, getTokenProps }) => (
        <>
          {tokens.map((line, index) => (
            <Fragment key={index}>
              {line.map((token, at) => (
                <span key={at} {...getTokenProps({ token })} />
              ))}
            </Fragment>
          ))}
        </>
      )}
    </Highlight>
  );
}

type Side = 'old' | 'new';

function Pieces({ pieces, scheme, side }: { pieces: readonly WordPiece[]; scheme: Palette; side: Side }) {
  const look = diffLook(scheme);
  const word = side === 'new' ? look.added : look.removed;
  return (
    <>
      {pieces.map((piece, index) =>
        piece.changed ? (
          <span key={index} className="word-diff-change" style={{ color: word.theme.plain.color, '--word-tint': `${word.tint * 100}%` } as CSSProperties}>
            <Highlighted text={piece.text} theme={word.theme} />
          </span>
        ) : (
          <Highlighted key={index} text={piece.text} theme={look.line} />
        ),
      )}
    </>
  );
}

function sideState(row: DiffRow, side: Side): string {
  if (row.type === 'same') return 'same';
  if (side === 'old') return row.type === 'added' ? 'empty' : 'removed';
  return row.type === 'removed' ? 'empty' : 'added';
}

const DiffSide = memo(function DiffSide({ row, side, scheme }: { row: DiffRow; side: Side; scheme: Palette }) {
  const text = side === 'old' ? row.oldText : row.newText;
  const marks = useMemo(() => (row.type === 'changed' ? wordMarks(row.oldText, row.newText) : null), [row]);
  return (
    <div className={`diff-side ${sideState(row, side)}`} data-side={side}>
      <span className="line-number">{side === 'old' ? row.oldLine : row.newLine}</span>
      <code>
        <CodeLine text={text}>
          {marks ? <Pieces pieces={marks[side]} scheme={scheme} side={side} /> : <Highlighted text={text} theme={diffLook(scheme).line} />}
        </CodeLine>
      </code>
    </div>
  );
});

function ContextButton({ onClick, hint, children }: { onClick: () => void; hint?: ReactNode; children: ReactNode }) {
  return (
    <button type="button" className="diff-context-row" onClick={onClick}>
      {hint}
      {children}
    </button>
  );
}

function OmittedRow({ count }: { count: number }) {
  if (count <= 0) return null;
  return (
    <div className="diff-context-row">
      {numberFormat().format(count)} {count === 1 ? 'line' : 'lines'} omitted
    </div>
  );
}

// The rows of a long diff in groups, each drawn once it nears the view: a diff of thousands
// of rows costs only the rows the person looks at.
function inGroups(draws: ReadonlyArray<() => ReactNode>): ReactNode[] {
  return lazyRows(draws.length, (index) => draws[index]!(), { className: 'diff-rows', role: 'rowgroup', keep: true, rowHeight: '1lh' });
}

/** The side-by-side view of one file's rows, drawing only the windows near the changes. */
export function DiffView({ diff, active, aboveKeyActive = active, belowKeyActive = active, onControls, scheme }: DiffViewProps) {
  const wrapCode = useContext(WrapCodeContext);
  const [state, setState] = useState(() => ({ rows: diff, windows: diffContextWindows(diff) }));
  // A new patch for the file starts again from its first windows.
  const windows = state.rows === diff ? state.windows : diffContextWindows(diff);
  if (state.rows !== diff) setState({ rows: diff, windows });
  const totals = useMemo(() => omittedTotals(diff), [diff]);
  const rowCount = diff.length;

  const update = useCallback(
    (change: (current: DiffWindow[]) => DiffWindow[]) =>
      setState((current) => ({ rows: current.rows, windows: change(current.windows) })),
    [],
  );
  const above = useCallback(() => update((current) => revealAbove(current, rowCount)), [update, rowCount]);
  const below = useCallback(() => update((current) => revealBelow(current, rowCount)), [update, rowCount]);

  const onControlsRef = useRef(onControls);
  onControlsRef.current = onControls;
  useEffect(() => {
    if (!active) return undefined;
    onControlsRef.current?.({ above, below });
    return () => onControlsRef.current?.(null);
  }, [active, above, below]);

  // What the view shows, in order, each made only when drawn: a long diff draws only the
  // rows near the view (inGroups).
  const drawSides = (sides: readonly Side[]) => {
    const out: Array<() => ReactNode> = [];
    const first = windows[0];
    if (first && first.start > 0) {
      out.push(() => (
        <ContextButton key="above" onClick={above} hint={<KeyHint active={aboveKeyActive}>{KEY_COMMANDS.diffAbove.label}</KeyHint>}>
          Show {numberFormat().format(revealStep(first.start))} lines above
        </ContextButton>
      ));
    }
    windows.forEach((window, index) => {
      const previous = windows[index - 1];
      if (previous) {
        const hidden = window.start - previous.end - 1;
        if (hidden <= WHOLE_GAP_ROWS) {
          out.push(() => (
            <ContextButton key={`gap-${index}`} onClick={() => update((w) => revealGap(w, rowCount, index - 1, 'all'))}>
              Show {numberFormat().format(hidden)} lines
            </ContextButton>
          ));
        } else {
          out.push(
            () => (
              <ContextButton key={`gap-below-${index}`} onClick={() => update((w) => revealGap(w, rowCount, index - 1, 'below'))}>
                Show {REVEAL_STEP} lines below
              </ContextButton>
            ),
            () => (
              <ContextButton key={`gap-above-${index}`} onClick={() => update((w) => revealGap(w, rowCount, index - 1, 'above'))}>
                Show {REVEAL_STEP} lines above
              </ContextButton>
            ),
          );
        }
      }
      for (let at = window.start; at <= window.end; at += 1) {
        const row = diff[at]!;
        const before = at === window.start ? (previous ? totals[previous.end]! : 0) : totals[at - 1]!;
        const omitted = totals[at]! - before;
        out.push(() => (
          <Fragment key={`${row.oldLine}:${row.newLine}:${at}`}>
            <OmittedRow count={omitted} />
            <div className="diff-pair" role="row">
              {sides.map((side) => (
                <DiffSide key={side} row={row} side={side} scheme={scheme} />
              ))}
            </div>
          </Fragment>
        ));
      }
    });
    const last = windows[windows.length - 1];
    if (last) {
      const omitted = (totals[rowCount - 1] ?? 0) - totals[last.end]!;
      if (omitted > 0) out.push(() => <OmittedRow key="omitted-end" count={omitted} />);
      const hidden = rowCount - last.end - 1;
      if (hidden > 0) {
        out.push(() => (
          <ContextButton key="below" onClick={below} hint={<KeyHint active={belowKeyActive}>{KEY_COMMANDS.diffBelow.label}</KeyHint>}>
            Show {numberFormat().format(revealStep(hidden))} lines below
          </ContextButton>
        ));
      }
    }
    return inGroups(out);
  };

  return (
    <div className="diff-scroller" aria-label="Side-by-side proposed diff" style={{ color: diffLook(scheme).line.plain.color }}>
      {wrapCode ? (
        <div className="split-diff" role="table">
          {drawSides(['old', 'new'])}
        </div>
      ) : (
        <div className="diff-columns">
          <div className="diff-column" data-side="old" tabIndex={0} aria-label="Original code">
            {drawSides(['old'])}
          </div>
          <div className="diff-column" data-side="new" tabIndex={0} aria-label="Modified code">
            {drawSides(['new'])}
          </div>
        </div>
      )}
    </div>
  );
}
