import { Component, use, type ComponentProps, type ErrorInfo, type ReactNode } from 'react';
import { NEW_SESSION } from '../state/client_state';
import type { SessionViews } from './session_views';

/**
 * The session side of the page (transcripts, tool cards, diffs, the composer), with
 * the Markdown pipeline, the syntax highlighter and KaTeX behind it, is a module of
 * its own: the tab bar and the New-session page draw without waiting for any of it.
 */
type SessionViewsModule = typeof import('./session_views');

let loaded: SessionViewsModule | undefined;
let loading: Promise<SessionViewsModule> | undefined;
// The load in `loading` failed; and whether a view has shown that failure.
let failed = false;
let shown = false;

/** How long the loader waits before each further attempt at the module, in ms. */
export const SESSION_VIEWS_RETRY_DELAYS_MS = [1000, 2000];

export const SESSION_VIEWS_FAILED = 'Part of the page could not be loaded. Reload the page to try again.';
export const SESSION_VIEWS_UNREADABLE = 'The session could not be shown.';

/** The failure of the session module's load, told apart from any other error of the views. */
export class SessionViewsLoadError extends Error {}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function fetchSessionViews(): Promise<SessionViewsModule> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await import('./session_views');
    } catch (error) {
      const delay = SESSION_VIEWS_RETRY_DELAYS_MS[attempt];
      if (delay === undefined) throw new SessionViewsLoadError(error instanceof Error ? error.message : String(error));
      await pause(delay);
    }
  }
}

/**
 * Fetches and runs the session module, once however often it is asked. A failed
 * fetch is tried again a few times after a pause; after the last one the failure
 * stands until `retrySessionViews` forgets it. Drawing must never fetch again by
 * itself: the module's file can be gone for good (the server was updated while the
 * page was open, and answers the old name with the page shell), and every render
 * would ask for it anew. The page calls it once its first view stands, so that a tab
 * opened later finds the module ready.
 */
export function loadSessionViews(): Promise<SessionViewsModule> {
  if (loading === undefined) {
    const load: Promise<SessionViewsModule> = fetchSessionViews().then(
      (module) => (loaded = module),
      (error: unknown) => {
        if (loading === load) failed = true;
        throw error;
      },
    );
    loading = load;
  }
  return loading;
}

/** Forgets a load that failed, so that the next one asks the server again. */
function retrySessionViews(): void {
  if (!failed) return;
  failed = false;
  shown = false;
  loading = undefined;
}

/** The load a view waits on: its failure stands for the tab it was shown on. */
function viewLoad(): Promise<SessionViewsModule> {
  shown = true;
  return loadSessionViews();
}

export function preloadSessionViews(): void {
  loadSessionViews().catch(() => {
    // A failure no view has shown is forgotten: the first tab that needs the module asks again.
    if (!shown) retrySessionViews();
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

type LoadFailureProps = {
  /** The active tab: another session tab than the one a load failed for tries the load again. */
  tab: string;
  /** What the views draw from: any other error is tried again once it changes. */
  record: unknown;
  children: ReactNode;
};

type LoadFailureState = { tab: string; record: unknown; error: unknown };

/**
 * Takes the place of the session views when their module could not be loaded, and,
 * as a last resort, when they fail in a part without a boundary of its own; each row,
 * card, thread and the session bar has one, so that an error costs only itself.
 */
class LoadFailure extends Component<LoadFailureProps, LoadFailureState> {
  state: LoadFailureState = { tab: this.props.tab, record: this.props.record, error: null };

  static getDerivedStateFromError(error: unknown): Partial<LoadFailureState> {
    return { error };
  }

  static getDerivedStateFromProps(props: LoadFailureProps, state: LoadFailureState): Partial<LoadFailureState> | null {
    const { error } = state;
    if (error instanceof SessionViewsLoadError) {
      // The failure stands for the tab it was shown on (and the New-session page); the
      // next session tab the person opens tries the load again.
      if (props.tab === state.tab || props.tab === NEW_SESSION) return null;
      retrySessionViews();
      return { tab: props.tab, record: props.record, error: null };
    }
    if (error !== null && props.record === state.record) return null;
    return { tab: props.tab, record: props.record, error: null };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    if (!(error instanceof SessionViewsLoadError)) console.warn(SESSION_VIEWS_UNREADABLE, error, info.componentStack);
  }

  render(): ReactNode {
    const { error } = this.state;
    if (error === null) return this.props.children;
    if (!(error instanceof SessionViewsLoadError)) {
      return (
        <div className="connection-status session-views-failed" role="alert">
          <p>
            {SESSION_VIEWS_UNREADABLE} {error instanceof Error ? error.message : String(error)}
          </p>
        </div>
      );
    }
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
  const module = loaded ?? use(viewLoad());
  return <module.SessionViews {...props} />;
}

/**
 * SessionViews once its module is there; until then it suspends (its boundary shows
 * nothing), and when the module cannot be had it says so and offers a reload.
 */
export function LazySessionViews(props: ComponentProps<typeof SessionViews>) {
  return (
    <LoadFailure tab={props.core.state.activeId} record={props.core.state}>
      <LoadedSessionViews {...props} />
    </LoadFailure>
  );
}
