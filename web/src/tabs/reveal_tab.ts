/**
 * The scroll position of a tab strip that shows the span [start, end) whole: the
 * strip is `width` wide and its right `covered` pixels lie under the New-session
 * tab, which stays pinned there. A span wider than the room left shows its start.
 */
export function revealOffset(scrollLeft: number, width: number, covered: number, start: number, end: number): number {
  const room = Math.max(0, width - covered);
  if (start < scrollLeft) return start;
  if (end > scrollLeft + room) return Math.min(start, end - room);
  return scrollLeft;
}

/** Scrolls the strip so that its selected session tab is fully visible. */
export function revealSelectedTab(viewport: HTMLElement): void {
  const tab = viewport.querySelector<HTMLElement>('.tab:not(.new-session-tab)[data-selected="true"]');
  if (tab === null) return;
  const pinned = viewport.querySelector<HTMLElement>('.new-session-tab');
  const frame = viewport.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  const start = box.left - frame.left + viewport.scrollLeft;
  const covered = pinned?.getBoundingClientRect().width ?? 0;
  const next = revealOffset(viewport.scrollLeft, viewport.clientWidth, covered, start, start + box.width);
  if (next !== viewport.scrollLeft) viewport.scrollLeft = next;
}
