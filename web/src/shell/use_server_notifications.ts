import { useEffect, useLayoutEffect } from 'react';
import { agentDisplayName } from '../controls/agent_traits';
import { applySessionPatch } from '../documents/session_patch';
import { newId } from '../protocol/new_id';
import type { ServerNotification } from '../protocol/rpc_messages';
import type { SessionRecord } from '../documents/session_patch';
import { findSession } from '../state/client_state';
import { errorMessage, errorTextForm } from '../protocol/error_text';
import type { ShellCore } from './use_shell_core';
import type { SessionTabs } from './use_session_tabs';

/**
 * How many patches of one session in a row the page may fail to apply, each failure
 * closing the connection so that the next subscription brings the whole document
 * again. Past it the tab says that the session cannot be shown, and the page stops
 * subscribing to it until the tab is closed and opened again or the page is reloaded:
 * a document the page cannot read would otherwise reconnect it without end, and
 * every other tab with it.
 */
export const DOCUMENT_READ_TRIES = 3;

export const unreadableDocument = (error: string) => `The session cannot be shown: ${error}`;

/** Whether the page has given up reading the session's document. */
export function documentGivenUp(failures: ReadonlyMap<string, number>, sessionId: string): boolean {
  return (failures.get(sessionId) ?? 0) >= DOCUMENT_READ_TRIES;
}

// A patch that replaces the whole document, as a subscription brings it.
const bringsWholeDocument = (patch: unknown) => Array.isArray(patch) && patch.some((operation) => operation?.path === '');

/**
 * Follows the server: its notifications while connected, and each new connection,
 * which subscribes every open tab again and asks for the agents and the directory.
 */
export function useServerNotifications(
  core: Pick<
    ShellCore,
    'stateRef' | 'shellRef' | 'dispatch' | 'dispatchInFrame' | 'updateShell' | 'connection' | 'notificationHandler' | 'listLoad'
  >,
  tabs: SessionTabs,
  onSessionPatched: (next: SessionRecord, previous: SessionRecord | undefined) => void = (next) => tabs.noteReadState(next),
): void {
  const { stateRef, shellRef, dispatch, dispatchInFrame, updateShell, connection, notificationHandler, listLoad } = core;

  // The session's document could not be read: the connection starts afresh for it, as
  // long as tries remain; after the last one only the tab pays, and the connection stays.
  const failedToRead = (sessionId: string, error: unknown) => {
    updateShell({ type: 'document-read', sessionId, failed: true });
    if (!documentGivenUp(shellRef.current.documentFailures, sessionId)) throw error;
    dispatch({ type: 'forget-session', sessionId });
    updateShell({ type: 'subscription-error', sessionId, text: unreadableDocument(errorMessage(error)) });
    try {
      connection.send({ type: 'session.unsubscribe', session_id: sessionId });
    } catch {
      // The connection is gone, and with it the subscription.
    }
  };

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
    if (!current.openSessionIds.includes(sessionId) || documentGivenUp(shellRef.current.documentFailures, sessionId)) return;
    const previous = findSession(current, sessionId);
    let record: SessionRecord | null;
    try {
      record = applySessionPatch(previous, message.params);
    } catch (error) {
      failedToRead(sessionId, error);
      return;
    }
    // A patch that follows a whole document shows the page reads the session again.
    if (!bringsWholeDocument(message.params.patch)) updateShell({ type: 'document-read', sessionId, failed: false });
    if (record === null) {
      tabs.closeSession(sessionId, true);
      updateShell({ type: 'session-ended', sessionId });
      return;
    }
    updateShell({ type: 'subscription-error', sessionId, text: undefined });
    // The document changes at once (the next patch applies to it); the page draws it with
    // the next frame, together with every other patch that arrived before that frame.
    dispatchInFrame({ type: 'upsert-session', session: record });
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
    for (const sessionId of stateRef.current.openSessionIds) {
      if (!documentGivenUp(shellRef.current.documentFailures, sessionId)) subscribeSession(sessionId);
    }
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
  }, [connected, request, stateRef, shellRef, subscribeSession, forgetReadMarks, updateShell]);
}
