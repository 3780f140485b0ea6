import type { AgentOption } from '../new_session/new_session_page';
import { sameListing, type ListedSession, type SessionListStatus } from '../new_session/recent_sessions';
import type { InputMode } from '../slots/composer_slot';
import type { ThreadMenuPreview } from '../state/thread_order';

export const DEFAULT_SESSION_BAR_HEIGHT = 82;

/** What the page holds besides the tabs: errors, requests in flight and the New-session page's data. */
export type ShellState = {
  connectionError: string;
  pageError: string;
  subscriptionErrors: ReadonlyMap<string, string>;
  commandNotices: ReadonlyMap<string, string>;
  /** Session id to how many of its patches in a row the page could not apply (`unreadableDocument`). */
  documentFailures: ReadonlyMap<string, number>;
  pendingControls: ReadonlySet<string>;
  pendingCreations: ReadonlySet<string>;
  deletingSessions: ReadonlySet<string>;
  /** Undefined until the server has named its agents on this connection. */
  agents: readonly AgentOption[] | undefined;
  defaultCwd: string;
  listedSessions: readonly ListedSession[];
  listStatus: SessionListStatus;
  listErrors: string;
  inputMode: InputMode;
  threadMenuPreview: ThreadMenuPreview | undefined;
  sessionBarHeight: number;
};

export const INITIAL_SHELL_STATE: ShellState = {
  connectionError: '',
  pageError: '',
  subscriptionErrors: new Map(),
  commandNotices: new Map(),
  documentFailures: new Map(),
  pendingControls: new Set(),
  pendingCreations: new Set(),
  deletingSessions: new Set(),
  agents: undefined,
  defaultCwd: '',
  listedSessions: [],
  listStatus: 'unloaded',
  listErrors: '',
  inputMode: 'command',
  threadMenuPreview: undefined,
  sessionBarHeight: DEFAULT_SESSION_BAR_HEIGHT,
};

export type DeletionNotice = 'session.deleting' | 'session.deleted' | 'session.delete_failed';

export type ShellAction =
  | { type: 'connection-error'; text: string }
  | { type: 'page-error'; text: string }
  | { type: 'subscription-error'; sessionId: string; text: string | undefined }
  | { type: 'command-notice'; sessionId: string; text: string | undefined }
  /** A patch of the session could not be applied (`failed`), or one on top of a whole document was. */
  | { type: 'document-read'; sessionId: string; failed: boolean }
  | { type: 'pending-controls'; update: (keys: ReadonlySet<string>) => ReadonlySet<string> }
  | { type: 'creation-started'; requestId: string }
  | { type: 'creation-settled'; requestId: string }
  | { type: 'deletion-notice'; method: DeletionNotice; sessionId: string; error?: string }
  | { type: 'disconnected' }
  | { type: 'agents'; agents: readonly AgentOption[] }
  | { type: 'default-cwd'; cwd: string }
  | { type: 'list-loading' }
  | { type: 'list-loaded'; sessions: readonly ListedSession[]; errors: string }
  | { type: 'session-ended'; sessionId: string }
  | { type: 'session-renamed'; sessionId: string; title: string }
  | { type: 'tab-closed'; sessionId: string }
  | { type: 'input-mode'; mode: InputMode }
  | { type: 'preview-thread-menu'; sessionId: string }
  | { type: 'session-bar-height'; height: number };

function withEntry<V>(map: ReadonlyMap<string, V>, key: string, value: V | undefined): ReadonlyMap<string, V> {
  if (value === undefined ? !map.has(key) : map.get(key) === value) return map;
  const next = new Map(map);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
}

function withMember(set: ReadonlySet<string>, key: string, member: boolean): ReadonlySet<string> {
  if (set.has(key) === member) return set;
  const next = new Set(set);
  if (member) next.add(key);
  else next.delete(key);
  return next;
}

function withoutListed(state: ShellState, sessionId: string): ShellState {
  if (!state.listedSessions.some((entry) => entry.session_id === sessionId)) return state;
  return { ...state, listedSessions: state.listedSessions.filter((entry) => entry.session_id !== sessionId) };
}

function set<K extends keyof ShellState>(state: ShellState, key: K, value: ShellState[K]): ShellState {
  return Object.is(state[key], value) ? state : { ...state, [key]: value };
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case 'connection-error':
      return set(state, 'connectionError', action.text);
    case 'page-error':
      return set(state, 'pageError', action.text);
    case 'subscription-error':
      return set(state, 'subscriptionErrors', withEntry(state.subscriptionErrors, action.sessionId, action.text));
    case 'command-notice':
      return set(state, 'commandNotices', withEntry(state.commandNotices, action.sessionId, action.text));
    case 'document-read': {
      const failures = action.failed ? (state.documentFailures.get(action.sessionId) ?? 0) + 1 : undefined;
      return set(state, 'documentFailures', withEntry(state.documentFailures, action.sessionId, failures));
    }
    case 'pending-controls':
      return set(state, 'pendingControls', action.update(state.pendingControls));
    case 'creation-started':
      return set(state, 'pendingCreations', withMember(state.pendingCreations, action.requestId, true));
    case 'creation-settled':
      return set(state, 'pendingCreations', withMember(state.pendingCreations, action.requestId, false));
    case 'deletion-notice': {
      const deleting = action.method === 'session.deleting';
      let next = set(state, 'deletingSessions', withMember(state.deletingSessions, action.sessionId, deleting));
      if (action.method === 'session.deleted') next = withoutListed(next, action.sessionId);
      if (action.method === 'session.delete_failed') next = set(next, 'pageError', action.error ?? '');
      if (deleting) next = set(next, 'pageError', '');
      return next;
    }
    case 'disconnected':
      // The server announces every deletion still under way on the next connection.
      return set(state, 'deletingSessions', state.deletingSessions.size === 0 ? state.deletingSessions : new Set());
    case 'agents':
      return set(state, 'agents', action.agents);
    case 'default-cwd':
      return set(state, 'defaultCwd', action.cwd);
    case 'list-loading':
      return set(state, 'listStatus', 'loading');
    case 'list-loaded': {
      // The list is asked for again every moment and mostly comes back unchanged: the same
      // list leaves the page with nothing to draw again.
      const sessions = sameListing(state.listedSessions, action.sessions) ? state.listedSessions : action.sessions;
      return set(set(set(state, 'listedSessions', sessions), 'listErrors', action.errors), 'listStatus', 'loaded');
    }
    case 'session-ended':
      return withoutListed(state, action.sessionId);
    case 'session-renamed':
      if (!state.listedSessions.some((entry) => entry.session_id === action.sessionId && entry.title !== action.title)) {
        return state;
      }
      return {
        ...state,
        listedSessions: state.listedSessions.map((entry) =>
          entry.session_id === action.sessionId ? { ...entry, title: action.title } : entry,
        ),
      };
    case 'tab-closed': {
      let next = set(state, 'subscriptionErrors', withEntry(state.subscriptionErrors, action.sessionId, undefined));
      next = set(next, 'documentFailures', withEntry(next.documentFailures, action.sessionId, undefined));
      return set(next, 'commandNotices', withEntry(next.commandNotices, action.sessionId, undefined));
    }
    case 'input-mode':
      return set(state, 'inputMode', action.mode);
    case 'preview-thread-menu':
      return {
        ...state,
        threadMenuPreview: { sessionId: action.sessionId, sequence: (state.threadMenuPreview?.sequence ?? 0) + 1 },
      };
    case 'session-bar-height':
      return set(state, 'sessionBarHeight', action.height);
  }
}
