/** Whether the page may show itself in full screen (an iframe without permission may not). */
export function fullscreenSupported(): boolean {
  return (
    typeof document !== 'undefined' &&
    document.fullscreenEnabled === true &&
    typeof document.documentElement.requestFullscreen === 'function'
  );
}

/** Leaves full screen when something is in it, else shows the whole page in full screen. */
export function toggleFullscreen(): Promise<void> {
  if (document.fullscreenElement) {
    return document.exitFullscreen();
  }
  return document.documentElement.requestFullscreen();
}
