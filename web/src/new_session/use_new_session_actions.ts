import { useEffect } from 'react';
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
 * The New-session page's requests: starting, reopening and deleting sessions, and
 * the recent-sessions list, which loads whenever the page shows while connected with
 * no deletion under way.
 */
export function useNewSessionActions(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'shell' | 'shellRef' | 'dispatch' | 'updateShell' | 'connection' | 'connectedRef' | 'listLoad'>,
  tabs: SessionTabs,
): NewSessionActions {
  const { state, stateRef, shell, shellRef, dispatch, updateShell, connection, connectedRef, listLoad } = core;
  const { request, send } = connection;

  const onNewSessionPage = state.activeId === NEW_SESSION;
  const connected = connection.state.connected;
  const deletionUnderWay = shell.deletingSessions.size > 0;
  useEffect(() => {
    if (!onNewSessionPage || !connected || deletionUnderWay) return;
    listLoad.current += 1;
    const load = listLoad.current;
    updateShell({ type: 'list-loading' });
    request({ type: 'get_sessions', id: newId() }).then(
      (result) => {
        if (load !== listLoad.current) return;
        const list = parseSessionList(result);
        updateShell({ type: 'list-loaded', sessions: list.sessions, errors: list.errors });
      },
      (error: unknown) => {
        if (load !== listLoad.current) return;
        updateShell({ type: 'list-loaded', sessions: shellRef.current.listedSessions, errors: errorMessage(error) });
      },
    );
    return () => {
      if (listLoad.current === load) listLoad.current += 1;
    };
  }, [onNewSessionPage, connected, deletionUnderWay, request, shellRef, updateShell, listLoad]);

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
