import { Component, use, type ComponentProps, type ReactNode } from 'react';
import type { SessionViews } from './session_views';

/**
 * The session side of the page (transcripts, tool cards, diffs, the composer), with
 * the Markdown pipeline, the syntax highlighter and KaTeX behind it, is a module of
 * its own: the tab bar and the New-session page draw without waiting for any of it.
 */
type SessionViewsModule = typeof import('./session_views');

let loaded: SessionViewsModule | undefined;
let loading: Promise<SessionViewsModule> | undefined;

/** How long the loader waits before each further attempt at the module, in ms. */
export const SESSION_VIEWS_RETRY_DELAYS_MS = [1000, 2000];

export const SESSION_VIEWS_FAILED = 'Part of the page could not be loaded. Reload the page to try again.';

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function fetchSessionViews(): Promise<SessionViewsModule> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await import('./session_views');
    } catch (error) {
      const delay = SESSION_VIEWS_RETRY_DELAYS_MS[attempt];
      if (delay === undefined) throw error;
      await pause(delay);
    }
  }
}

/**
 * Fetches and runs the session module, once however often it is asked. A failed
 * fetch is tried again a few times after a pause; after the last one the failure
 * stands until the page is reloaded. Drawing must never fetch again by itself: the
 * module's file can be gone for good (the server was updated while the page was
 * open, and answers the old name with the page shell), and every render would ask
 * for it anew. The page calls it once its first view stands, so that a tab opened
 * later finds the module ready.
 */
export function loadSessionViews(): Promise<SessionViewsModule> {
  loading ??= fetchSessionViews().then((module) => (loaded = module));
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

type LoadFailureState = { failed: boolean };

/** Takes the place of the session views when their module could not be loaded. */
class LoadFailure extends Component<{ children: ReactNode }, LoadFailureState> {
  state: LoadFailureState = { failed: false };

  static getDerivedStateFromError(): LoadFailureState {
    return { failed: true };
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="connection-status session-views-failed" role="alert">
        <p>{SESSION_VIEWS_FAILED}</p>
        <button type="button" className="control-button" onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}

function LoadedSessionViews(props: ComponentProps<typeof SessionViews>) {
  const module = loaded ?? use(loadSessionViews());
  return <module.SessionViews {...props} />;
}

/**
 * SessionViews once its module is there; until then it suspends (its boundary shows
 * nothing), and when the module cannot be had it says so and offers a reload.
 */
export function LazySessionViews(props: ComponentProps<typeof SessionViews>) {
  return (
    <LoadFailure>
      <LoadedSessionViews {...props} />
    </LoadFailure>
  );
}
