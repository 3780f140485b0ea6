import { use, type ComponentProps } from 'react';
import type { SessionViews } from './session_views';

/**
 * The session side of the page (transcripts, tool cards, diffs, the composer), with
 * the Markdown pipeline, the syntax highlighter and KaTeX behind it, is a module of
 * its own: the tab bar and the New-session page draw without waiting for any of it.
 */
type SessionViewsModule = typeof import('./session_views');

let loaded: SessionViewsModule | undefined;
let loading: Promise<SessionViewsModule> | undefined;

/**
 * Fetches and runs the session module, once however often it is asked; a failed
 * fetch is tried again at the next call. The page calls it once its first view
 * stands, so that a tab opened later finds the module ready.
 */
export function loadSessionViews(): Promise<SessionViewsModule> {
  loading ??= import('./session_views').then(
    (module) => (loaded = module),
    (error: unknown) => {
      loading = undefined;
      throw error;
    },
  );
  return loading;
}

export function preloadSessionViews(): void {
  loadSessionViews().catch(() => {
    // Asked for again when a tab needs the module; that shows the failure.
  });
}

/** How long the preload waits at most for the page to be idle after its first view. */
const IDLE_WAIT_MS = 1000;

/**
 * Preloads the session module once the page has drawn its first view and has nothing
 * else to do, so that its fetch and its long evaluation come after the first view
 * takes input, not before. Returns what cancels it.
 */
export function preloadSessionViewsAfterFirstView(): () => void {
  let idle: (() => void) | undefined;
  const frame = requestAnimationFrame(() => {
    if (typeof requestIdleCallback === 'function') {
      const handle = requestIdleCallback(preloadSessionViews, { timeout: IDLE_WAIT_MS });
      idle = () => cancelIdleCallback(handle);
    } else {
      const handle = setTimeout(preloadSessionViews, 0);
      idle = () => clearTimeout(handle);
    }
  });
  return () => {
    cancelAnimationFrame(frame);
    idle?.();
  };
}

/** SessionViews once its module is there; until then it suspends (its boundary shows nothing). */
export function LazySessionViews(props: ComponentProps<typeof SessionViews>) {
  const module = loaded ?? use(loadSessionViews());
  return <module.SessionViews {...props} />;
}
