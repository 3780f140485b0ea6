import type { SessionRecord } from '../documents/session_patch';
import { threadOf, toolAwaitsApproval } from '../documents/session_questions';

export const NEW_SESSION = 'new-session';

export type Attachment = { id: string; name: string; src: string };
export type Draft = { attachments: readonly Attachment[]; text: string };
export const EMPTY_DRAFT: Draft = { attachments: [], text: '' };

/**
 * An answer to one approval that the page holds until the server has confirmed it:
 * given while the connection is closed, sent on a socket that closed before the
 * reply came, or held back behind a dictated prompt of the session.
 */
export type DeferredPermissionDecision = {
  decision: 'allow' | 'reject';
  sessionId: string;
  threadId: string;
  messageId: string;
  /** Given while a dictated prompt of the session was on its way: it follows that prompt, and goes with it when the prompt fails. */
  afterDictation: boolean;
};

/** The key of one approval, under which its held answer is kept. */
export function approvalKey(sessionId: string, threadId: string, messageId: string): string {
  return JSON.stringify([sessionId, threadId, messageId]);
}

/** The tool messages of a thread whose answer the page holds. */
export function heldAnswerIds(state: ClientState, sessionId: string, threadId: string): ReadonlySet<string> {
  const ids = new Set<string>();
  for (const decision of state.deferredPermissionDecisions.values()) {
    if (decision.sessionId === sessionId && decision.threadId === threadId) ids.add(decision.messageId);
  }
  return ids;
}

export const decisionKey = (decision: DeferredPermissionDecision) => approvalKey(decision.sessionId, decision.threadId, decision.messageId);

export type ClientState = {
  activeId: string;
  /** Held answers, one per approval (`approvalKey`). */
  deferredPermissionDecisions: ReadonlyMap<string, DeferredPermissionDecision>;
  drafts: ReadonlyMap<string, Draft>;
  mountedSessionIds: ReadonlySet<string>;
  openSessionIds: readonly string[];
  selectedThreadIds: ReadonlyMap<string, string>;
  sessions: readonly SessionRecord[];
  /**
   * Each open tab's folder, as its documents last showed it, and kept across visits: a
   * session that its agent never saved is started anew there (`replace-session`).
   */
  directories: ReadonlyMap<string, string>;
  /**
   * Whether each open tab's session has held a message, where the page knows it, kept
   * across visits: false from the page's making the session until it draws a message
   * or sends a prompt, true from then on. A tab opened from the list, or remembered by
   * an older page, has no entry: only a session known to be false is taken for one its
   * agent never saved, since any other may have been saved where the server does not
   * look now.
   */
  heldMessages: ReadonlyMap<string, boolean>;
};

export const INITIAL_CLIENT_STATE: ClientState = {
  activeId: NEW_SESSION,
  deferredPermissionDecisions: new Map(),
  drafts: new Map(),
  mountedSessionIds: new Set(),
  openSessionIds: [],
  selectedThreadIds: new Map(),
  sessions: [],
  directories: new Map(),
  heldMessages: new Map(),
};

export type AppAction =
  | { type: 'select-thread'; sessionId: string; threadId: string }
  | { type: 'hold-permission-decision'; decision: DeferredPermissionDecision }
  | { type: 'drop-permission-decision'; key: string }
  /** A dictated prompt that failed or was discarded takes the answers held behind it. */
  | { type: 'drop-dictated-permission-decisions'; sessionId: string }
  | { type: 'select-session'; sessionId: string }
  | { type: 'close-tab'; sessionId: string }
  | { type: 'mount-session'; sessionId: string }
  /** `made`: the page has just made the session, which has held no message yet. */
  | { type: 'open-session'; sessionId: string; made?: boolean }
  | { type: 'upsert-session'; session: SessionRecord }
  /** The tab stays open without its document, which the page could not read. */
  | { type: 'forget-session'; sessionId: string }
  | { type: 'reorder-sessions'; sessionIds: readonly string[] }
  /** A new session takes the tab of one that cannot be opened, with its place, its draft and its folder. */
  | { type: 'replace-session'; sessionId: string; replacement: string }
  | { type: 'update-draft'; sessionId: string; draft: string }
  | { type: 'update-attachments'; sessionId: string; attachments: readonly Attachment[] };

export function findSession(state: ClientState, sessionId: string): SessionRecord | undefined {
  return state.sessions.find((session) => session.id === sessionId);
}

function hasThread(session: SessionRecord, threadId: string): boolean {
  return threadOf(session, threadId) !== undefined;
}

/** The thread a tab shows: the one picked explicitly while the document still has it, else the main thread. */
export function selectedThread(state: ClientState, session: SessionRecord): string {
  const chosen = state.selectedThreadIds.get(session.id);
  return chosen !== undefined && hasThread(session, chosen) ? chosen : session.main_thread_id;
}

/** The map without the key; the same map when it has no such key. */
export function withoutKey<V>(map: ReadonlyMap<string, V>, key: string): ReadonlyMap<string, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}

/** Drops the decisions for which `drop` holds. */
function withoutDecisions(state: ClientState, drop: (decision: DeferredPermissionDecision) => boolean): ClientState {
  let next: Map<string, DeferredPermissionDecision> | undefined;
  for (const [key, decision] of state.deferredPermissionDecisions) {
    if (!drop(decision)) continue;
    next ??= new Map(state.deferredPermissionDecisions);
    next.delete(key);
  }
  return next === undefined ? state : { ...state, deferredPermissionDecisions: next };
}

/** Drops decisions whose tab is gone or whose tool message no longer waits for an answer. */
function pruneDecisions(state: ClientState): ClientState {
  return withoutDecisions(state, ({ sessionId, threadId, messageId }) => {
    const session = findSession(state, sessionId);
    return !state.openSessionIds.includes(sessionId) || (session !== undefined && !toolAwaitsApproval(session, threadId, messageId));
  });
}

function closeTab(state: ClientState, sessionId: string): ClientState {
  const index = state.openSessionIds.indexOf(sessionId);
  if (index < 0) return state;
  const openSessionIds = state.openSessionIds.filter((id) => id !== sessionId);
  let activeId = state.activeId;
  if (activeId === sessionId) {
    activeId = openSessionIds[Math.min(index, openSessionIds.length - 1)] ?? NEW_SESSION;
  }
  let mountedSessionIds = state.mountedSessionIds;
  if (mountedSessionIds.has(sessionId)) {
    const mounted = new Set(mountedSessionIds);
    mounted.delete(sessionId);
    mountedSessionIds = mounted;
  }
  return pruneDecisions({
    ...state,
    activeId,
    openSessionIds,
    drafts: withoutKey(state.drafts, sessionId),
    selectedThreadIds: withoutKey(state.selectedThreadIds, sessionId),
    mountedSessionIds,
    sessions: state.sessions.filter((session) => session.id !== sessionId),
    directories: withoutKey(state.directories, sessionId),
    heldMessages: withoutKey(state.heldMessages, sessionId),
  });
}

function replaceSession(state: ClientState, sessionId: string, replacement: string): ClientState {
  if (!state.openSessionIds.includes(sessionId) || state.openSessionIds.includes(replacement)) return state;
  const moved = <V>(map: ReadonlyMap<string, V>): ReadonlyMap<string, V> => {
    const value = map.get(sessionId);
    if (value === undefined) return map;
    const next = new Map(map);
    next.delete(sessionId);
    return next.set(replacement, value);
  };
  const closed = closeTab(state, sessionId);
  return {
    ...closed,
    activeId: state.activeId === sessionId ? replacement : state.activeId,
    openSessionIds: state.openSessionIds.map((id) => (id === sessionId ? replacement : id)),
    drafts: moved(state.drafts),
    directories: moved(state.directories),
    // The page made the replacement: nothing it held before was ever the new session's.
    heldMessages: new Map(closed.heldMessages).set(replacement, false),
  };
}

/**
 * Whether the document shows that the agent has had a prompt: a message in the main
 * thread (child threads come only after one), or a queued prompt sent to the agent.
 */
function holdsMessages(session: SessionRecord): boolean {
  const messages = threadOf(session, session.main_thread_id)?.messages;
  if (Array.isArray(messages) && messages.length > 0) return true;
  return Array.isArray(session.queue) && session.queue.some((entry) => entry.sent === true);
}

/** The main thread's folder as the document shows it, when it names one. */
function directoryOf(session: SessionRecord): string | undefined {
  const cwd = threadOf(session, session.main_thread_id)?.cwd;
  return typeof cwd === 'string' && cwd !== '' ? cwd : undefined;
}

function upsertSession(state: ClientState, session: SessionRecord): ClientState {
  if (!state.openSessionIds.includes(session.id)) return state;
  let selectedThreadIds = state.selectedThreadIds;
  const chosen = selectedThreadIds.get(session.id);
  if (chosen !== undefined && !hasThread(session, chosen) && session.is_loading_threads === false) {
    selectedThreadIds = new Map(selectedThreadIds).set(session.id, session.main_thread_id);
  }
  const index = state.sessions.findIndex((existing) => existing.id === session.id);
  const sessions =
    index < 0 ? [...state.sessions, session] : state.sessions.map((existing, i) => (i === index ? session : existing));
  const directory = directoryOf(session);
  const directories =
    directory === undefined || state.directories.get(session.id) === directory
      ? state.directories
      : new Map(state.directories).set(session.id, directory);
  // Once true, a tab's mark stays: it is looked at only until then.
  const heldMessages =
    state.heldMessages.get(session.id) !== true && holdsMessages(session)
      ? new Map(state.heldMessages).set(session.id, true)
      : state.heldMessages;
  return pruneDecisions({ ...state, selectedThreadIds, sessions, directories, heldMessages });
}

function updateDraft(state: ClientState, sessionId: string, change: Partial<Draft>): ClientState {
  if (!state.openSessionIds.includes(sessionId)) return state;
  const draft = state.drafts.get(sessionId) ?? EMPTY_DRAFT;
  return { ...state, drafts: new Map(state.drafts).set(sessionId, { ...draft, ...change }) };
}

export function appReducer(state: ClientState, action: AppAction): ClientState {
  switch (action.type) {
    case 'select-thread': {
      const session = findSession(state, action.sessionId);
      if (session !== undefined && !hasThread(session, action.threadId)) return state;
      if (state.selectedThreadIds.get(action.sessionId) === action.threadId) return state;
      return { ...state, selectedThreadIds: new Map(state.selectedThreadIds).set(action.sessionId, action.threadId) };
    }
    case 'hold-permission-decision': {
      const decisions = new Map(state.deferredPermissionDecisions).set(decisionKey(action.decision), action.decision);
      return pruneDecisions({ ...state, deferredPermissionDecisions: decisions });
    }
    case 'drop-permission-decision':
      return withoutDecisions(state, (decision) => decisionKey(decision) === action.key);
    case 'drop-dictated-permission-decisions':
      return withoutDecisions(state, (decision) => decision.sessionId === action.sessionId && decision.afterDictation);
    case 'select-session':
      if (action.sessionId === state.activeId) return state;
      if (action.sessionId !== NEW_SESSION && !state.openSessionIds.includes(action.sessionId)) return state;
      return { ...state, activeId: action.sessionId };
    case 'close-tab':
      return closeTab(state, action.sessionId);
    case 'mount-session':
      if (state.mountedSessionIds.has(action.sessionId)) return state;
      return { ...state, mountedSessionIds: new Set(state.mountedSessionIds).add(action.sessionId) };
    case 'open-session': {
      const open = state.openSessionIds.includes(action.sessionId);
      if (open && state.activeId === action.sessionId) return state;
      return {
        ...state,
        activeId: action.sessionId,
        openSessionIds: open ? state.openSessionIds : [...state.openSessionIds, action.sessionId],
        heldMessages:
          action.made === true && !open ? new Map(state.heldMessages).set(action.sessionId, false) : state.heldMessages,
      };
    }
    case 'upsert-session':
      return upsertSession(state, action.session);
    case 'forget-session':
      if (findSession(state, action.sessionId) === undefined) return state;
      return { ...state, sessions: state.sessions.filter((session) => session.id !== action.sessionId) };
    case 'reorder-sessions': {
      const ids = action.sessionIds;
      const valid =
        ids.length === state.openSessionIds.length &&
        new Set(ids).size === ids.length &&
        ids.every((id) => state.openSessionIds.includes(id));
      return valid ? { ...state, openSessionIds: [...ids] } : state;
    }
    case 'replace-session':
      return replaceSession(state, action.sessionId, action.replacement);
    case 'update-draft':
      return updateDraft(state, action.sessionId, { text: action.draft });
    case 'update-attachments':
      return updateDraft(state, action.sessionId, { attachments: action.attachments });
  }
}
