/** A tab's horizontal extent on the page, in pixels. */
export type TabSpan = { left: number; width: number };

/**
 * The tab order once the dragged tab has moved to the position of the tab under the
 * pointer, or undefined while it stays. It moves once the pointer has passed the middle of
 * that tab, coming from the dragged tab's side: the tab it traded places with then lies on
 * the pointer's other side of its own middle and asks nothing more, whatever the widths,
 * so the browser entering the same tab again (over a child of it, or as tabs slide under a
 * pointer at rest) moves nothing to and fro.
 */
export function dragOrder(ids: readonly string[], draggedId: string, overId: string, pointerX: number, over: TabSpan): string[] | undefined {
  const from = ids.indexOf(draggedId);
  const to = ids.indexOf(overId);
  if (from < 0 || to < 0 || from === to) return undefined;
  const middle = over.left + over.width / 2;
  const passed = from < to ? pointerX > middle : pointerX < middle;
  if (!passed) return undefined;
  const next = ids.filter((id) => id !== draggedId);
  next.splice(to, 0, draggedId);
  return next;
}
