import { useRef, type AriaRole, type ReactNode } from 'react';
import { ROW_GROUP } from './drawing_limits';
import { useNearView } from './near_view';

type LazyGroupProps = {
  className?: string;
  role?: AriaRole;
  /** The group's height while it has never been drawn, as a CSS length. */
  estimate: string;
  /** Once drawn, stays drawn; otherwise a group that goes far from the view is emptied. */
  keep?: boolean;
  /** Drawn wherever it is (it holds what the keyboard points at, say). */
  drawn?: boolean;
  /** Made only while the group is near the view. */
  children: () => ReactNode;
};

/**
 * A group of rows of a long list, drawn only near the view. Away from it, the group is an
 * empty box as tall as it was when last drawn (or as the estimate), so the page keeps its height.
 */
export function LazyGroup({ className, role, estimate, keep = false, drawn = false, children }: LazyGroupProps) {
  const element = useRef<HTMLDivElement>(null);
  const view = useNearView(element, { keep });
  const near = drawn || view.near;
  const { leftHeight } = view;
  return (
    <div
      ref={element}
      className={className}
      role={role}
      style={near ? undefined : { height: leftHeight !== undefined && leftHeight > 0 ? `${leftHeight}px` : estimate }}
    >
      {near ? children() : null}
    </div>
  );
}

type LazyRowsOptions = Pick<LazyGroupProps, 'className' | 'role' | 'keep'> & {
  /** About how tall one row is, as a CSS length: the estimate of a group never drawn. */
  rowHeight: string;
  /** A row whose group is drawn wherever it is. */
  drawnRow?: number;
};

/**
 * The `count` rows of a list, each made by `drawRow`; past a group's count of rows, in
 * groups drawn only near the view.
 */
export function lazyRows(count: number, drawRow: (index: number) => ReactNode, { rowHeight, drawnRow, ...group }: LazyRowsOptions): ReactNode[] {
  const draw = (start: number, end: number) => Array.from({ length: end - start }, (_, at) => drawRow(start + at));
  if (count <= ROW_GROUP) return draw(0, count);
  return rowGroups(count, ROW_GROUP).map(([start, end]) => (
    <LazyGroup
      key={start}
      {...group}
      drawn={drawnRow !== undefined && drawnRow >= start && drawnRow < end}
      estimate={`calc(${end - start} * ${rowHeight})`}
    >
      {() => draw(start, end)}
    </LazyGroup>
  ));
}

/** Index ranges of `size` rows: [start, end) for each group of a list of `count`. */
export function rowGroups(count: number, size: number): Array<[number, number]> {
  const groups: Array<[number, number]> = [];
  for (let start = 0; start < count; start += size) groups.push([start, Math.min(count, start + size)]);
  return groups;
}
