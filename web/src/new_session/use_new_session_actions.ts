import { useEffect, useRef, useState } from 'react';
import { newId } from '../protocol/new_id';
import { errorMessage } from '../protocol/error_text';
import type { SessionTabs } from '../shell/use_session_tabs';
import type { ShellCore } from '../shell/use_shell_core';
import { NEW_SESSION } from '../state/client_state';
import { deletionQuestion, parseSessionList, type ListedSession } from './recent_sessions';

export type NewSessionActions = {
  onCreate: (agentId: string, cwd: string) => void;
  onResume: (entry: ListedSession) => void;
  onDelete: (entry: ListedSession) => void;
};

/**
 * The pause between the reply to one listing of the recent sessions and the next
 * listing, while the New-session page shows: a conversation saved meanwhile shows
 * within about that long.
 */
export const LIST_REFRESH_MS = 1000;

/**
 * The New-session page's requests: starting, reopening and deleting sessions, and
 * the recent-sessions list, which loads whenever the page shows while connected with
 * no deletion under way, and again every `LIST_REFRESH_MS` after each reply meanwhile.
 */
export function useNewSessionActions(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'shell' | 'shellRef' | 'dispatch' | 'updateShell' | 'connection' | 'connectedRef' | 'listLoad'>,
  tabs: SessionTabs,
): NewSessionActions {
  const { state, stateRef, shell, shellRef, dispatch, updateShell, connection, connectedRef, listLoad } = core;
  const { request, send, isOpen } = connection;

  const onNewSessionPage = state.activeId === NEW_SESSION;
  const connected = connection.state.connected;
  const deletionUnderWay = shell.deletingSessions.size > 0;
  // Bumped to list again; a load it starts leaves the status as it is: the rows and the
  // texts shown stay until its reply.
  const [round, setRound] = useState(0);
  const quietRound = useRef(false);
  useEffect(() => {
    const quiet = quietRound.current;
    quietRound.current = false;
    if (!onNewSessionPage || !connected || deletionUnderWay) return;
    listLoad.current += 1;
    const load = listLoad.current;
    if (!quiet) updateShell({ type: 'list-loading' });
    const started = performance.now();
    let active = true;
    let answered = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const again = () => {
      quietRound.current = true;
      setRound((count) => count + 1);
    };
    // Conversations are saved by agents this page does not hear from (in a terminal, in
    // another browser), so the page asks again while it shows, and at once when it comes
    // back into view. A listing that took long waits as long again before the next: the
    // page keeps the agents listing for at most half of the time.
    const answer = () => {
      if (!active) return;
      answered = true;
      // A lost connection lists again once it is back, not before.
      if (isOpen() && document.visibilityState !== 'hidden') timer = setTimeout(again, Math.max(LIST_REFRESH_MS, performance.now() - started));
    };
    const onVisibility = () => {
      clearTimeout(timer);
      if (answered && document.visibilityState !== 'hidden') again();
    };
    document.addEventListener('visibilitychange', onVisibility);
    request({ type: 'get_sessions', id: newId() }).then(
      (result) => {
        if (load === listLoad.current) {
          const list = parseSessionList(result);
          updateShell({ type: 'list-loaded', sessions: list.sessions, errors: list.errors });
        }
        answer();
      },
      (error: unknown) => {
        if (load === listLoad.current) {
          updateShell({ type: 'list-loaded', sessions: shellRef.current.listedSessions, errors: errorMessage(error) });
        }
        answer();
      },
    );
    return () => {
      active = false;
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      if (listLoad.current === load) listLoad.current += 1;
    };
  }, [onNewSessionPage, connected, deletionUnderWay, round, request, isOpen, shellRef, updateShell, listLoad]);

  const creationAllowed = () => connectedRef.current && shellRef.current.pendingCreations.size === 0;

  const onCreate = (agentId: string, cwd: string) => {
    if (!creationAllowed()) return;
    updateShell({ type: 'page-error', text: '' });
    const requestId = newId();
    updateShell({ type: 'creation-started', requestId });
    request({ type: 'create_session', id: requestId, agent_id: agentId, cwd }).then(
      (result) => {
        updateShell({ type: 'creation-settled', requestId });
        const sessionId = (result as { session_id?: unknown } | null)?.session_id;
        if (typeof sessionId !== 'string' || sessionId === '') {
          updateShell({ type: 'page-error', text: 'The server did not name the new session.' });
          return;
        }
        dispatch({ type: 'open-session', sessionId, made: true });
      },
      (error: unknown) => {
        updateShell({ type: 'creation-settled', requestId });
        updateShell({ type: 'page-error', text: errorMessage(error) });
      },
    );
  };

  const onResume = (entry: ListedSession) => {
    if (!creationAllowed()) return;
    if (stateRef.current.openSessionIds.includes(entry.session_id)) {
      tabs.selectSession(entry.session_id);
      return;
    }
    dispatch({ type: 'open-session', sessionId: entry.session_id });
    tabs.subscribeSession(entry.session_id);
  };

  const onDelete = (entry: ListedSession) => {
    if (!entry.can_delete) return;
    if (!window.confirm(deletionQuestion(entry, shellRef.current.listedSessions))) return;
    updateShell({ type: 'page-error', text: '' });
    try {
      send({ type: 'delete_session', session_id: entry.session_id });
    } catch {
      updateShell({ type: 'page-error', text: 'Server disconnected' });
    }
  };

  return { onCreate, onResume, onDelete };
}
