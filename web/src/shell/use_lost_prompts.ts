import { useCallback, useEffect, useRef } from 'react';
import type { SessionRecord } from '../documents/session_patch';
import { newId } from '../protocol/new_id';
import { draftWithPrompts, missingPrompts, sortLost, waitingPrompts, type LostPromptsNotice, type WaitingPrompt } from '../outbox/lost_prompts';
import { outboxEntryOf, type PromptMessage } from '../outbox/outbox';
import { changeDraft } from '../state/change_draft';
import { findSession, withoutKey } from '../state/client_state';
import { useLatestState } from '../state/use_latest_state';
import type { PromptOutbox } from './use_outbox';
import type { ShellCore } from './use_shell_core';

export type LostPrompts = {
  notices: ReadonlyMap<string, LostPromptsNotice>;
  dismiss: (sessionId: string) => void;
  /** The person asked the server to withdraw this queued message. */
  withdrawn: (queueId: string) => void;
};

/** The document and the prompts of one tab as the connection left them. */
type Departure = { record: SessionRecord; waiting: readonly WaitingPrompt[]; held: readonly PromptMessage[] };

/**
 * Queued messages that the server no longer has after a reconnection (it restarted,
 * say) and that had never reached the agent: the session bar says so and their texts
 * and images go back into the draft, after what the person has there. Nothing is
 * sent again by itself: the person reads the conversation and decides.
 */
export function useLostPrompts(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'dispatch' | 'connection'>,
  outbox: Pick<PromptOutbox, 'outbox' | 'outboxRef'>,
): LostPrompts {
  const { state, stateRef, dispatch, connection } = core;
  const { outboxRef } = outbox;
  const [notices, updateNotices, noticesRef] = useLatestState<ReadonlyMap<string, LostPromptsNotice>>(() => new Map());
  // Each tab's state at the last disconnection, until its first document of the next connection.
  const departures = useRef(new Map<string, Departure>());
  const withdrawals = useRef(new Set<string>());

  const connected = connection.state.connected;
  useEffect(() => {
    if (connected) return;
    const current = stateRef.current;
    for (const sessionId of current.openSessionIds) {
      const record = findSession(current, sessionId);
      if (record === undefined || departures.current.has(sessionId)) continue;
      // The requests of the outbox that went out on the old connection: the server may have queued them.
      const held = [...outboxRef.current.values()]
        .filter((entry) => entry.attempted && entry.message.session_id === sessionId)
        .map((entry) => entry.message);
      departures.current.set(sessionId, { record, waiting: waitingPrompts(record, withdrawals.current), held });
    }
    withdrawals.current.clear();
  }, [connected, stateRef, outboxRef]);

  // The first document after the reconnection is whatever the store holds next, however it was taken in.
  const { sessions, openSessionIds } = state;
  useEffect(() => {
    for (const [sessionId, departure] of departures.current) {
      if (!openSessionIds.includes(sessionId)) {
        departures.current.delete(sessionId);
        continue;
      }
      const record = sessions.find((session) => session.id === sessionId);
      if (!connected || record === undefined || record === departure.record) continue;
      departures.current.delete(sessionId);
      const { prompts, commands } = sortLost(missingPrompts(departure.waiting, departure.record, record, departure.held));
      if (prompts.length === 0 && commands.length === 0) continue;
      updateNotices((current) => {
        const before = current.get(sessionId);
        return new Map(current).set(sessionId, {
          prompts: (before?.prompts ?? 0) + prompts.length,
          commands: [...(before?.commands ?? []), ...commands],
          putBack: [...(before?.putBack ?? []), ...prompts],
        });
      });
    }
    for (const sessionId of noticesRef.current.keys()) {
      if (!openSessionIds.includes(sessionId)) updateNotices((current) => withoutKey(current, sessionId));
    }
  }, [connected, sessions, openSessionIds, updateNotices, noticesRef]);

  // A prompt on its way locks the draft, and its confirmation empties the draft when the
  // text is still the prompt's: what is given back waits until the outbox lets go. The
  // outbox is read as it stands now: a prompt submitted since the page drew counts.
  const shownOutbox = outbox.outbox;
  useEffect(() => {
    for (const [sessionId, notice] of noticesRef.current) {
      if (notice.putBack.length === 0 || outboxEntryOf(outboxRef.current, sessionId) !== undefined) continue;
      updateNotices((current) => new Map(current).set(sessionId, { ...notice, putBack: [] }));
      changeDraft(stateRef.current, dispatch, sessionId, (draft) => draftWithPrompts(draft, notice.putBack, newId));
    }
  }, [notices, shownOutbox, outboxRef, noticesRef, updateNotices, stateRef, dispatch]);

  const dismiss = useCallback(
    (sessionId: string) => {
      updateNotices((current) => {
        const notice = current.get(sessionId);
        if (notice === undefined) return current;
        // Prompts not yet given back still go into the draft; only the words go.
        return notice.putBack.length === 0 ? withoutKey(current, sessionId) : new Map(current).set(sessionId, { ...notice, prompts: 0, commands: [] });
      });
    },
    [updateNotices],
  );
  const withdrawn = useCallback((queueId: string) => {
    withdrawals.current.add(queueId);
  }, []);

  return { notices, dismiss, withdrawn };
}
