import { NEW_SESSION, findSession, selectedThread, type ClientState } from '../state/client_state';

/** The key under which the scroll follower remembers one thread of one session. */
export const threadViewKey = (sessionId: string, threadId: string) => JSON.stringify([sessionId, threadId]);

/**
 * The view the page shows: the New-session page, the shown thread of the active
 * session, or, while that session's document has not arrived, the session alone.
 */
export function activeViewKey(state: ClientState): string {
  if (state.activeId === NEW_SESSION) return NEW_SESSION;
  const session = findSession(state, state.activeId);
  return session === undefined ? state.activeId : threadViewKey(session.id, selectedThread(state, session));
}

/** Every thread of every open session that has its document: the views whose places are worth keeping. */
export function openViewKeys(state: ClientState): string[] {
  const keys: string[] = [];
  for (const sessionId of state.openSessionIds) {
    const session = findSession(state, sessionId);
    if (session === undefined) continue;
    for (const threadId of Object.keys(session.threads)) keys.push(threadViewKey(sessionId, threadId));
  }
  return keys;
}
