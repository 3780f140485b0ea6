import { useCallback, useEffect, useRef } from 'react';
import { boundedLabel } from '../controls/bounded_label';
import { DiffView, type DiffControls } from '../diff_view/diff_view';
import type { FileChangeView } from '../diff_view/file_change_view';
import { CodeBlock } from '../markdown/code_block';
import type { Palette } from '../theme/palette';
import { changeHeading } from './tool_labels';

type FileChangesProps = {
  active: boolean;
  changes: readonly FileChangeView[];
  onControls?: (controls: DiffControls | null) => void;
  scheme: Palette;
};

/** The changed files of one card; while it waits for approval, `[` opens the first diff upwards and `]` the last downwards. */
export function FileChanges({ active, changes, onControls, scheme }: FileChangesProps) {
  const diffIndexes = changes.flatMap((view, index) => (view.representation === 'diff' ? [index] : []));
  const firstDiff = diffIndexes[0];
  const lastDiff = diffIndexes[diffIndexes.length - 1];
  const controls = useRef(new Map<number, DiffControls>());

  const onControlsRef = useRef(onControls);
  onControlsRef.current = onControls;
  useEffect(() => {
    if (!active || firstDiff === undefined) return undefined;
    onControlsRef.current?.({
      above: () => controls.current.get(firstDiff)?.above(),
      below: () => controls.current.get(lastDiff!)?.below(),
    });
    return () => onControlsRef.current?.(null);
  }, [active, firstDiff, lastDiff]);

  const collect = useCallback((index: number, given: DiffControls | null) => {
    if (given) controls.current.set(index, given);
    else controls.current.delete(index);
  }, []);

  return (
    <div className="file-changes">
      {changes.map((view, index) => {
        const heading = boundedLabel(changeHeading(view));
        return (
          <section className="file-change" key={`${view.filePath}:${index}`}>
            <header className="tool-subheader">
              <code title={heading}>{heading}</code>
              {view.representation === 'diff' && (
                <>
                  <span className="additions">+{view.additions}</span>
                  <span className="deletions">{'\u2212'}{view.deletions}</span>
                </>
              )}
            </header>
            {view.representation === 'diff' && (
              <DiffView
                diff={view.diff}
                active={active}
                aboveKeyActive={active && index === firstDiff}
                belowKeyActive={active && index === lastDiff}
                onControls={(given) => collect(index, given)}
                scheme={scheme}
              />
            )}
            {view.representation === 'text' && (
              <CodeBlock language="text" scheme={scheme} ariaLabel={`Changes to ${view.filePath}`}>
                {view.text}
              </CodeBlock>
            )}
            {view.representation === 'contents' && (
              <>
                <p className="tool-output">Original contents unavailable.</p>
                <CodeBlock language="text" scheme={scheme} className="file-contents" ariaLabel={`Contents of ${view.filePath}`}>
                  {view.text}
                </CodeBlock>
              </>
            )}
          </section>
        );
      })}
    </div>
  );
}
