import { newId } from '../protocol/new_id';
import type { ClientMessage } from '../protocol/rpc_messages';
import type { AppAction, ClientState } from '../state/client_state';
import { awaitsApproval, findSession } from '../state/client_state';
import type { Decision } from '../tool_cards/tool_card';

type AnswerContext = {
  state: ClientState;
  dispatch: (action: AppAction) => void;
  sendClientMessage: (message: ClientMessage) => boolean;
};

/**
 * Answers a tool approval: an answer for a card that no longer waits (answered
 * from another browser, or the agent gave up) is not sent, and a held-back answer
 * of the session gives way to the one the user just chose.
 */
export function answerPermission(
  { state, dispatch, sendClientMessage }: AnswerContext,
  sessionId: string,
  threadId: string,
  messageId: string,
  decision: Decision,
): boolean {
  const session = findSession(state, sessionId);
  if (session === undefined || !awaitsApproval(session, threadId, messageId)) return false;
  if (state.deferredPermissionDecisions.has(sessionId)) {
    dispatch({ type: 'set-deferred-permission', sessionId, decision: null });
  }
  return sendClientMessage({
    type: 'session.tool_respond',
    id: newId(),
    session_id: sessionId,
    thread_id: threadId,
    message_id: messageId,
    allow: decision === 'allow',
  });
}
