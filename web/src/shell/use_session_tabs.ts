import { useCallback, useRef } from 'react';
import { newId } from '../protocol/new_id';
import { NEW_SESSION, findSession, selectedThread } from '../state/client_state';
import type { SessionRecord } from '../documents/session_patch';
import { isUnread } from '../documents/session_questions';
import { adjacentThread } from '../state/thread_order';
import { errorMessage } from '../protocol/error_text';
import type { ShellCore } from './use_shell_core';

export type SessionTabs = {
  subscribeSession: (sessionId: string) => void;
  /** Closes a tab; a session that ended or was deleted has no subscription left to end. */
  closeSession: (sessionId: string, ended: boolean) => void;
  selectSession: (sessionId: string) => void;
  selectNewSession: () => void;
  selectThread: (sessionId: string, threadId: string) => void;
  /** The thread keys: the previous or next thread of the active tab's menu, shown briefly. */
  selectAdjacentThread: (step: 1 | -1) => void;
  renameSession: (sessionId: string, title: string) => void;
  markSessionRead: (sessionId: string) => void;
  /** Keeps the mark-read set in step with a patched document. */
  noteReadState: (record: SessionRecord) => void;
  /** A lost connection forgets every mark: the next one may mark again. */
  forgetReadMarks: () => void;
};

export function useSessionTabs(
  core: Pick<ShellCore, 'stateRef' | 'dispatch' | 'updateShell' | 'sendClientMessage' | 'connection'>,
): SessionTabs {
  const { stateRef, dispatch, updateShell, sendClientMessage } = core;
  const { request, send } = core.connection;
  // Sessions for which session.mark_read went out during their current unread period.
  const markedRead = useRef(new Set<string>());

  const markSessionRead = useCallback(
    (sessionId: string) => {
      const state = stateRef.current;
      const session = findSession(state, sessionId);
      // Only the main thread counts as reading the session.
      if (session !== undefined && selectedThread(state, session) !== session.main_thread_id) return;
      if (!isUnread(session) || markedRead.current.has(sessionId)) return;
      markedRead.current.add(sessionId);
      if (!sendClientMessage({ type: 'session.mark_read', session_id: sessionId })) markedRead.current.delete(sessionId);
    },
    [stateRef, sendClientMessage],
  );

  const subscribeSession = useCallback(
    (sessionId: string) => {
      // Only a page sure that the session never held a message says so: a session the
      // agent then has nothing of was never saved, rather than saved elsewhere.
      const unprompted = stateRef.current.heldMessages.get(sessionId) === false;
      const mark = unprompted ? { held_messages: false } : {};
      request({ type: 'session.subscribe', id: newId(), session_id: sessionId, ...mark }).then(
        () => {
          if (stateRef.current.openSessionIds.includes(sessionId)) return;
          try {
            send({ type: 'session.unsubscribe', session_id: sessionId });
          } catch {
            // The connection is gone, and with it the subscription.
          }
        },
        (error: unknown) => {
          if (!stateRef.current.openSessionIds.includes(sessionId)) return;
          updateShell({ type: 'subscription-error', sessionId, text: errorMessage(error) });
        },
      );
    },
    [request, send, stateRef, updateShell],
  );

  const closeSession = useCallback(
    (sessionId: string, ended: boolean) => {
      if (!stateRef.current.openSessionIds.includes(sessionId)) return;
      dispatch({ type: 'close-tab', sessionId });
      if (!ended) sendClientMessage({ type: 'session.unsubscribe', session_id: sessionId });
      markedRead.current.delete(sessionId);
      updateShell({ type: 'tab-closed', sessionId });
    },
    [stateRef, dispatch, sendClientMessage, updateShell],
  );

  const selectSession = useCallback(
    (sessionId: string) => {
      updateShell({ type: 'input-mode', mode: 'command' });
      if (findSession(stateRef.current, sessionId) !== undefined) dispatch({ type: 'mount-session', sessionId });
      dispatch({ type: 'select-session', sessionId });
      markSessionRead(sessionId);
    },
    [stateRef, dispatch, updateShell, markSessionRead],
  );

  const selectNewSession = useCallback(() => {
    updateShell({ type: 'input-mode', mode: 'command' });
    dispatch({ type: 'select-session', sessionId: NEW_SESSION });
    updateShell({ type: 'page-error', text: '' });
  }, [dispatch, updateShell]);

  const selectThread = useCallback(
    (sessionId: string, threadId: string) => {
      updateShell({ type: 'input-mode', mode: 'command' });
      dispatch({ type: 'select-thread', sessionId, threadId });
      markSessionRead(sessionId);
    },
    [dispatch, updateShell, markSessionRead],
  );

  const selectAdjacentThread = useCallback(
    (step: 1 | -1) => {
      const state = stateRef.current;
      const session = findSession(state, state.activeId);
      if (session === undefined) return;
      const target = adjacentThread(session, selectedThread(state, session), step);
      if (target === undefined) return;
      selectThread(session.id, target);
      updateShell({ type: 'preview-thread-menu', sessionId: session.id });
    },
    [stateRef, selectThread, updateShell],
  );

  const renameSession = useCallback(
    (sessionId: string, title: string) => {
      sendClientMessage({ type: 'session.queue_message', id: newId(), session_id: sessionId, text: `/rename ${title}`, images: [] });
    },
    [sendClientMessage],
  );

  const noteReadState = useCallback((record: SessionRecord) => {
    if (!isUnread(record)) markedRead.current.delete(record.id);
  }, []);

  const forgetReadMarks = useCallback(() => markedRead.current.clear(), []);

  return {
    subscribeSession,
    closeSession,
    selectSession,
    selectNewSession,
    selectThread,
    selectAdjacentThread,
    renameSession,
    markSessionRead,
    noteReadState,
    forgetReadMarks,
  };
}
