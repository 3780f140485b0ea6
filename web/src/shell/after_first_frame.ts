/**
 * Resolves once the page has drawn a frame and the main thread is free again: the
 * shell's New-session form then takes what is typed before the application's module
 * (React and everything the page draws with it) is run, which keeps the main thread
 * busy for a while. A hidden page draws no frames, so it does not wait for one.
 */
export function afterFirstFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === 'hidden') {
      resolve();
      return;
    }
    document.addEventListener('visibilitychange', () => resolve(), { once: true });
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
  });
}
