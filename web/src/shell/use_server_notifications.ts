import { useEffect, useLayoutEffect } from 'react';
import { agentDisplayName } from '../controls/agent_traits';
import { applySessionPatch } from '../documents/session_patch';
import { newId } from '../protocol/new_id';
import type { ServerNotification } from '../protocol/rpc_messages';
import type { SessionRecord } from '../documents/session_patch';
import { findSession } from '../state/client_state';
import { errorTextForm } from '../protocol/error_text';
import type { ShellCore } from './use_shell_core';
import type { SessionTabs } from './use_session_tabs';

/**
 * Follows the server: its notifications while connected, and each new connection,
 * which subscribes every open tab again and asks for the agents and the directory.
 */
export function useServerNotifications(
  core: Pick<ShellCore, 'stateRef' | 'dispatch' | 'updateShell' | 'connection' | 'notificationHandler' | 'listLoad'>,
  tabs: SessionTabs,
  onSessionPatched: (next: SessionRecord, previous: SessionRecord | undefined) => void = (next) => tabs.noteReadState(next),
): void {
  const { stateRef, dispatch, updateShell, connection, notificationHandler, listLoad } = core;

  const handleServerNotification = (message: ServerNotification) => {
    const sessionId = message.params.session_id;
    if (message.method !== 'session.patch') {
      // A list loaded while a deletion settles could still show the deleted session.
      listLoad.current += 1;
      updateShell({
        type: 'deletion-notice',
        method: message.method,
        sessionId,
        error: message.method === 'session.delete_failed' ? message.params.error : undefined,
      });
      if (message.method === 'session.deleted') tabs.closeSession(sessionId, true);
      return;
    }
    const current = stateRef.current;
    if (!current.openSessionIds.includes(sessionId)) return;
    const previous = findSession(current, sessionId);
    // A patch that cannot be applied throws, and the connection closes and starts afresh.
    const record = applySessionPatch(previous, message.params);
    if (record === null) {
      tabs.closeSession(sessionId, true);
      updateShell({ type: 'session-ended', sessionId });
      return;
    }
    updateShell({ type: 'subscription-error', sessionId, text: undefined });
    dispatch({ type: 'upsert-session', session: record });
    onSessionPatched(record, previous);
    if (record.title !== previous?.title && typeof record.title === 'string') {
      updateShell({ type: 'session-renamed', sessionId, title: record.title });
    }
  };

  // The handler of the latest committed render: it sees that render's tab operations.
  useLayoutEffect(() => {
    notificationHandler.current = handleServerNotification;
  });

  const connected = connection.state.connected;
  const { request } = connection;
  const { subscribeSession, forgetReadMarks } = tabs;
  useEffect(() => {
    if (!connected) {
      forgetReadMarks();
      updateShell({ type: 'disconnected' });
      return;
    }
    updateShell({ type: 'connection-error', text: '' });
    for (const sessionId of stateRef.current.openSessionIds) subscribeSession(sessionId);
    request({ type: 'get_agents', id: newId() }).then(
      (result) => {
        const ids = Array.isArray(result) ? result.filter((id): id is string => typeof id === 'string') : [];
        updateShell({ type: 'agents', agents: ids.map((id) => ({ id, name: agentDisplayName(id) })) });
      },
      (error: unknown) => updateShell({ type: 'page-error', text: errorTextForm(error) }),
    );
    request({ type: 'get_cwd', id: newId() }).then(
      (result) => {
        if (typeof result === 'string') updateShell({ type: 'default-cwd', cwd: result });
      },
      (error: unknown) => updateShell({ type: 'page-error', text: errorTextForm(error) }),
    );
  }, [connected, request, stateRef, subscribeSession, forgetReadMarks, updateShell]);
}
