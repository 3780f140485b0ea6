import { useEffect, useRef } from 'react';
import { newId } from '../protocol/new_id';
import { errorMessage } from '../protocol/error_text';
import { draftWithPrompts, waitingPrompts } from '../outbox/lost_prompts';
import { SERVER_DISCONNECTED, outboxEntryOf } from '../outbox/outbox';
import { changeDraft } from '../state/change_draft';
import { findSession } from '../state/client_state';
import type { PromptOutbox } from './use_outbox';
import type { ShellCore } from './use_shell_core';

/**
 * The agents save a conversation only once it has had a prompt, so a session that had
 * none is gone once the server restarts or the session idles out; the server marks a
 * reopened one `never_saved` when the page that opened it said it never held a message.
 * A page says so only of a tab whose session it made and has seen no prompt of
 * (`heldMessages`): any other session that its agent has nothing of may be saved where
 * the agent does not look now, and its tab stays, with the server's words and Relaunch.
 * When the page knows a never saved session's folder, it starts a new session of the
 * same agent there and gives it the tab's place, with the draft. The prompts that
 * waited in the old session's queue go into the new tab's draft rather than to the
 * agent: another page open on the same session makes a new session of its own and finds
 * the same queue, and a prompt must not set two agents to work in one folder. A prompt
 * still on its way to the old session is waited for: the server refuses it, and the
 * outbox puts it back into the draft, which then moves along. Without the folder (a tab
 * remembered by an older page) the tab shows the server's words, and a prompt typed
 * there comes back.
 */
export function useUnsavedSessions(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'dispatch' | 'updateShell' | 'connection'>,
  outbox: Pick<PromptOutbox, 'outbox' | 'outboxRef'>,
): void {
  const { state, stateRef, dispatch, updateShell, connection } = core;
  const { request, send } = connection;
  const { outboxRef } = outbox;
  // Tabs whose new session has been asked for: once, unless the connection ended
  // before the answer came, when the next connection asks again.
  const asked = useRef(new Set<string>());

  const connected = connection.state.connected;
  const shownOutbox = outbox.outbox;
  useEffect(() => {
    if (!connected) return;
    const current = stateRef.current;
    for (const record of current.sessions) {
      const sessionId = record.id;
      const directory = current.directories.get(sessionId);
      if (record.never_saved !== true || current.heldMessages.get(sessionId) !== false) continue;
      if (directory === undefined || asked.current.has(sessionId)) continue;
      if (!current.openSessionIds.includes(sessionId) || outboxEntryOf(outboxRef.current, sessionId) !== undefined) continue;
      asked.current.add(sessionId);
      request({ type: 'create_session', id: newId(), agent_id: record.agent, cwd: directory }).then(
        (result) => {
          const replacement = (result as { session_id?: unknown } | null)?.session_id;
          if (typeof replacement === 'string' && replacement !== '') takeOver(sessionId, replacement);
        },
        (error: unknown) => {
          const text = errorMessage(error);
          if (text === SERVER_DISCONNECTED) asked.current.delete(sessionId);
          else updateShell({ type: 'subscription-error', sessionId, text });
        },
      );
    }

    function takeOver(sessionId: string, replacement: string) {
      const latest = stateRef.current;
      if (!latest.openSessionIds.includes(sessionId)) {
        // The tab was closed meanwhile: nobody wants the new session.
        unsubscribe(replacement);
        return;
      }
      const record = findSession(latest, sessionId);
      const waiting = record === undefined ? [] : waitingPrompts(record, new Set());
      dispatch({ type: 'replace-session', sessionId, replacement });
      unsubscribe(sessionId);
      if (waiting.length > 0) {
        changeDraft(stateRef.current, dispatch, replacement, (draft) => draftWithPrompts(draft, waiting, newId));
      }
    }

    function unsubscribe(sessionId: string) {
      try {
        send({ type: 'session.unsubscribe', session_id: sessionId });
      } catch {
        // The connection is gone, and with it the subscription.
      }
    }
  }, [connected, state.sessions, state.directories, state.heldMessages, shownOutbox, stateRef, outboxRef, request, send, dispatch, updateShell]);
}
