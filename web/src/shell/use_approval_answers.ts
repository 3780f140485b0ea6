import { useCallback, useEffect, useRef } from 'react';
import { toolAwaitsApproval } from '../documents/session_questions';
import { SERVER_DISCONNECTED } from '../outbox/outbox';
import { errorMessage } from '../protocol/error_text';
import { newId } from '../protocol/new_id';
import { decisionKey, findSession, type DeferredPermissionDecision } from '../state/client_state';
import type { ShellCore } from './use_shell_core';

export type PermissionDecision = 'allow' | 'reject';

export type ApprovalAnswers = {
  answerPermission: (sessionId: string, threadId: string, messageId: string, decision: PermissionDecision) => void;
};

/**
 * Approval answers on their way to the server, one held per approval until the server
 * has replied to it. A socket can close after it took an answer and before the reply
 * came (it still said it was open when the answer was written): whether the answer
 * arrived cannot be known, so it is sent again on the next connection, as one given
 * while the socket was closed is. Answering twice is harmless: the server ignores an
 * answer to an approval that no longer waits. An answer given while a dictated prompt
 * of the session is on its way follows that prompt.
 */
export function useApprovalAnswers(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'dispatch' | 'updateShell' | 'connection'>,
  dictationOnItsWay: (sessionId: string) => boolean,
  /** Changes whenever the prompts on their way do: a held answer may then go. */
  prompts: unknown,
): ApprovalAnswers {
  const { stateRef, dispatch, updateShell, connection } = core;
  const { isOpen, request } = connection;
  // The answers written on the current socket whose reply has not come yet.
  const inFlight = useRef(new Set<string>());

  const deliver = useCallback(
    (decision: DeferredPermissionDecision) => {
      const key = decisionKey(decision);
      const { sessionId, threadId, messageId } = decision;
      // Effects run after the page has drawn: what they were handed may have been answered since.
      if (stateRef.current.deferredPermissionDecisions.get(key) !== decision) return;
      if (inFlight.current.has(key) || !isOpen()) return;
      if (decision.afterDictation && dictationOnItsWay(sessionId)) return;
      inFlight.current.add(key);
      updateShell({ type: 'command-notice', sessionId, text: undefined });
      const settle = (drop: boolean) => {
        inFlight.current.delete(key);
        if (drop && stateRef.current.deferredPermissionDecisions.get(key) === decision) dispatch({ type: 'drop-permission-decision', key });
      };
      request({
        type: 'session.tool_respond',
        id: newId(),
        session_id: sessionId,
        thread_id: threadId,
        message_id: messageId,
        allow: decision.decision === 'allow',
      }).then(
        () => settle(true),
        (error: unknown) => {
          const text = errorMessage(error);
          // Cut off with its socket: held for the next connection.
          if (text === SERVER_DISCONNECTED) {
            settle(false);
            return;
          }
          settle(true);
          updateShell({ type: 'command-notice', sessionId, text });
        },
      );
    },
    [isOpen, request, dictationOnItsWay, stateRef, dispatch, updateShell],
  );

  const answerPermission = useCallback(
    (sessionId: string, threadId: string, messageId: string, decision: PermissionDecision) => {
      const state = stateRef.current;
      const session = findSession(state, sessionId);
      if (session === undefined || !toolAwaitsApproval(session, threadId, messageId)) return;
      const held: DeferredPermissionDecision = {
        decision,
        sessionId,
        threadId,
        messageId,
        afterDictation: threadId === session.main_thread_id && dictationOnItsWay(sessionId),
      };
      // One answer per approval: a second one while the first is on its way changes nothing.
      if (state.deferredPermissionDecisions.has(decisionKey(held))) return;
      dispatch({ type: 'hold-permission-decision', decision: held });
      deliver(held);
    },
    [stateRef, dictationOnItsWay, dispatch, deliver],
  );

  // Held answers go out on each connection, and whenever what held them back may have moved.
  const connected = connection.state.connected;
  const { deferredPermissionDecisions, sessions } = core.state;
  useEffect(() => {
    if (!connected) return;
    for (const decision of stateRef.current.deferredPermissionDecisions.values()) deliver(decision);
  }, [connected, prompts, deferredPermissionDecisions, sessions, stateRef, deliver]);

  return { answerPermission };
}
