import { useEffect, useRef } from 'react';
import { newId } from '../protocol/new_id';
import { errorMessage } from '../protocol/error_text';
import { draftWithPrompts, waitingPrompts, type WaitingPrompt } from '../outbox/lost_prompts';
import { outboxEntryOf } from '../outbox/outbox';
import { changeDraft } from '../state/change_draft';
import type { PromptOutbox } from './use_outbox';
import type { ShellCore } from './use_shell_core';

/**
 * The agents save a conversation only once it has had a prompt, so a session that had
 * none is gone once the server restarts or the session idles out; the server marks a
 * reopened one `never_saved`. When the page knows the session's folder, it starts a new
 * session of the same agent there and gives it the tab's place, with the draft, and
 * sends it the prompts that waited in the old session's queue. A prompt still on its
 * way to the old session is waited for: the server refuses it, and the outbox puts it
 * back into the draft, which then moves along. Without the folder (a tab remembered by
 * an older page) the tab shows the server's words, and a prompt typed there comes back.
 */
export function useUnsavedSessions(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'dispatch' | 'updateShell' | 'connection'>,
  outbox: Pick<PromptOutbox, 'outbox' | 'outboxRef'>,
): void {
  const { state, stateRef, dispatch, updateShell, connection } = core;
  const { request, send } = connection;
  const { outboxRef } = outbox;
  // Tabs whose new session has been asked for; each is asked for once.
  const replacing = useRef(new Set<string>());

  const connected = connection.state.connected;
  const shownOutbox = outbox.outbox;
  useEffect(() => {
    if (!connected) return;
    const current = stateRef.current;
    for (const record of current.sessions) {
      const sessionId = record.id;
      const directory = current.directories.get(sessionId);
      if (record.never_saved !== true || directory === undefined || replacing.current.has(sessionId)) continue;
      if (!current.openSessionIds.includes(sessionId) || outboxEntryOf(outboxRef.current, sessionId) !== undefined) continue;
      replacing.current.add(sessionId);
      const waiting = waitingPrompts(record, new Set());
      request({ type: 'create_session', id: newId(), agent_id: record.agent, cwd: directory }).then(
        (result) => {
          const replacement = (result as { session_id?: unknown } | null)?.session_id;
          if (typeof replacement !== 'string' || replacement === '') return;
          if (!stateRef.current.openSessionIds.includes(sessionId)) {
            // The tab was closed meanwhile: nobody wants the new session.
            unsubscribe(replacement);
            return;
          }
          dispatch({ type: 'replace-session', sessionId, replacement });
          unsubscribe(sessionId);
          for (const prompt of waiting) carryOver(replacement, prompt);
        },
        (error: unknown) => updateShell({ type: 'subscription-error', sessionId, text: errorMessage(error) }),
      );
    }

    function unsubscribe(sessionId: string) {
      try {
        send({ type: 'session.unsubscribe', session_id: sessionId });
      } catch {
        // The connection is gone, and with it the subscription.
      }
    }

    // A prompt that the new session did not take goes back into its draft.
    function carryOver(sessionId: string, prompt: WaitingPrompt) {
      const images = prompt.images.map(({ src, name }) => ({ src, name }));
      request({ type: 'session.queue_message', id: newId(), session_id: sessionId, text: prompt.text, images }).catch(() =>
        changeDraft(stateRef.current, dispatch, sessionId, (draft) => draftWithPrompts(draft, [prompt], newId)),
      );
    }
  }, [connected, state.sessions, state.directories, shownOutbox, stateRef, outboxRef, request, send, dispatch, updateShell]);
}
