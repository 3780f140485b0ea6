import { useEffect, type RefObject } from 'react';

function contentHeight(element: HTMLElement): number {
  const style = getComputedStyle(element);
  const edges = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'] as const;
  const extra = edges.reduce((sum, edge) => sum + (parseFloat(style[edge]) || 0), 0);
  return Math.max(0, element.getBoundingClientRect().height - extra);
}

/**
 * Gives every message its measured height, so that messages far from the viewport can skip
 * layout and paint (`content-visibility:auto`) without the page's height jumping.
 */
export function useMessageHeights(section: RefObject<HTMLElement | null>, visible: boolean, messageCount: number) {
  useEffect(() => {
    const root = section.current;
    if (!visible || !root) return undefined;
    const messages = [...root.querySelectorAll<HTMLElement>('.transcript-message')];
    // Every height is read before any is written: a write between two reads would make the
    // browser work out the page's styles and layout again for each message.
    const unmeasured = messages.filter((message) => !message.hasAttribute('data-content-visibility'));
    const heights = unmeasured.map(contentHeight);
    unmeasured.forEach((message, index) => {
      message.style.setProperty('--message-height', `${heights[index]}px`);
      message.setAttribute('data-content-visibility', '');
    });
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const height = entry.contentBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
        const target = entry.target as HTMLElement;
        const value = `${height}px`;
        if (height > 0 && target.style.getPropertyValue('--message-height') !== value) {
          target.style.setProperty('--message-height', value);
        }
      }
    });
    for (const message of messages) observer.observe(message);
    return () => observer.disconnect();
  }, [section, visible, messageCount]);
}
