import { useCallback, useEffect, useRef, type RefObject } from 'react';
import { errorMessage } from '../protocol/error_text';
import { newId } from '../protocol/new_id';
import {
  PROMPT_TOO_LARGE,
  SERVER_DISCONNECTED,
  draftAfterFailure,
  draftAfterFinish,
  entriesToDeliver,
  newOutboxEntry,
  outboxEntryOf,
  withEntry,
  withoutEntry,
  type Outbox,
  type OutboxEntry,
} from '../outbox/outbox';
import { IMAGE_READ_FAILED, IMAGE_TYPE_REFUSED, hasRefusedImages, imageFiles, readImageBatch } from '../outbox/image_files';
import { changeDraft } from '../state/change_draft';
import { EMPTY_DRAFT, findSession, selectedThread, type Draft } from '../state/client_state';
import { useLatestState } from '../state/use_latest_state';
import { useApprovalAnswers, type ApprovalAnswers } from './use_approval_answers';
import type { ShellCore } from './use_shell_core';

/**
 * Told when a dictated prompt leaves the outbox: confirmed or discarded (no refusal),
 * or refused by the server with its text.
 */
export type DictationSettled = (sessionId: string, dictationId: string, refusal?: string) => void;

export type PromptOutbox = ApprovalAnswers & {
  outbox: Outbox;
  /** The outbox as it stands now, before the page has redrawn. */
  outboxRef: RefObject<Outbox>;
  sendPrompt: (sessionId: string, text: string, options?: { restoreDraft?: boolean; promptId?: string; dictationId?: string }) => boolean;
  /** The composer's submit: the active tab's draft, from its main thread only. */
  submitDraft: () => boolean;
  sendOutboxEntry: (entry: OutboxEntry, force?: boolean) => void;
  finishOutboxEntry: (id: string, discarded?: boolean) => void;
  addImages: (files: Iterable<File>, sessionId?: string) => void;
  removeImage: (sessionId: string, attachmentId: string) => void;
};

/**
 * Prompts on their way to the server. A prompt stays in the outbox until the server
 * confirms it: sent while disconnected it goes on the next connection; cut off by
 * a dropped connection it waits for the user to send it again or discard it, so
 * that it is never lost and never sent twice behind the user's back.
 */
export function usePromptOutbox(
  core: Pick<ShellCore, 'state' | 'stateRef' | 'dispatch' | 'updateShell' | 'connection'>,
  onPromptAccepted: () => void,
  onDictationSettled: DictationSettled = () => undefined,
  dictationBusy: (sessionId: string) => boolean = () => false,
): PromptOutbox {
  const { stateRef, dispatch, updateShell, connection } = core;
  const [outbox, updateOutbox, outboxRef] = useLatestState<Outbox>(() => new Map());
  // One token per batch of images being read; closing the tab drops its tokens.
  const imageReads = useRef(new Map<symbol, string>());

  const setDraft = useCallback(
    (sessionId: string, change: (draft: Draft) => Draft) => changeDraft(stateRef.current, dispatch, sessionId, change),
    [stateRef, dispatch],
  );

  // A dictated prompt is on its way from the moment its recording is transcribed until
  // the server has confirmed it.
  const dictationOnItsWay = useCallback(
    (sessionId: string) => {
      if (dictationBusy(sessionId)) return true;
      for (const entry of outboxRef.current.values()) {
        if (entry.message.session_id === sessionId && entry.dictationId !== undefined) return true;
      }
      return false;
    },
    [outboxRef, dictationBusy],
  );

  const finishOutboxEntry = useCallback(
    (id: string, discarded = false) => {
      const entry = outboxRef.current.get(id);
      if (entry === undefined) return;
      const sessionId = entry.message.session_id;
      updateOutbox((current) => withoutEntry(current, id));
      setDraft(sessionId, (draft) => draftAfterFinish(draft, entry));
      if (entry.dictationId !== undefined) onDictationSettled(sessionId, entry.dictationId);
      // The answers held behind a discarded dictated prompt go with it; a confirmed one lets them go out.
      if (discarded && entry.dictationId !== undefined) dispatch({ type: 'drop-dictated-permission-decisions', sessionId });
    },
    [outboxRef, updateOutbox, setDraft, onDictationSettled, dispatch],
  );

  const failOutboxEntry = useCallback(
    (entry: OutboxEntry, text: string) => {
      const sessionId = entry.message.session_id;
      if (entry.dictationId !== undefined) dispatch({ type: 'drop-dictated-permission-decisions', sessionId });
      setDraft(sessionId, (draft) => draftAfterFailure(draft, entry));
      updateOutbox((current) => withoutEntry(current, entry.message.id));
      updateShell({ type: 'command-notice', sessionId, text });
      if (entry.dictationId !== undefined) onDictationSettled(sessionId, entry.dictationId, text);
    },
    [dispatch, setDraft, updateOutbox, updateShell, onDictationSettled],
  );

  const sendOutboxEntry = useCallback(
    (entry: OutboxEntry, force = false) => {
      const id = entry.message.id;
      const recorded = outboxRef.current.get(id);
      // The socket itself is asked: one that closed since the page last drew would fail the
      // request at once, and the prompt would count as attempted without ever being sent.
      if (!connection.isOpen() || recorded === undefined || (recorded.attempted && !force)) return;
      updateShell({ type: 'command-notice', sessionId: entry.message.session_id, text: undefined });
      const attempt: OutboxEntry = { ...recorded, attempted: true, unconfirmed: false };
      updateOutbox((current) => withEntry(current, attempt));
      const isCurrent = () => outboxRef.current.get(id) === attempt;
      connection.request(attempt.message).then(
        () => {
          if (isCurrent()) finishOutboxEntry(id);
        },
        (error: unknown) => {
          if (!isCurrent()) return;
          const text = errorMessage(error);
          if (text === SERVER_DISCONNECTED) updateOutbox((current) => withEntry(current, { ...attempt, unconfirmed: true }));
          else failOutboxEntry(attempt, text);
        },
      );
    },
    [outboxRef, updateShell, updateOutbox, connection, finishOutboxEntry, failOutboxEntry],
  );

  const sendPrompt = useCallback<PromptOutbox['sendPrompt']>(
    (sessionId, text, options = {}) => {
      const state = stateRef.current;
      if (findSession(state, sessionId) === undefined) return false;
      const entry = newOutboxEntry(outboxRef.current, {
        id: options.promptId ?? newId(),
        sessionId,
        text,
        draft: state.drafts.get(sessionId) ?? EMPTY_DRAFT,
        restoreDraft: options.restoreDraft ?? false,
        ...(options.dictationId === undefined ? {} : { dictationId: options.dictationId }),
      });
      if (entry === 'too-large') {
        window.alert(PROMPT_TOO_LARGE);
        return false;
      }
      if (entry === 'refused') return false;
      updateOutbox((current) => withEntry(current, entry));
      sendOutboxEntry(entry);
      return true;
    },
    [stateRef, outboxRef, updateOutbox, sendOutboxEntry],
  );

  const submitDraft = useCallback(() => {
    const state = stateRef.current;
    const session = findSession(state, state.activeId);
    if (session === undefined || selectedThread(state, session) !== session.main_thread_id) return false;
    const draft = state.drafts.get(session.id) ?? EMPTY_DRAFT;
    if (draft.text.trim() === '' && draft.attachments.length === 0) return false;
    if (!sendPrompt(session.id, draft.text, { restoreDraft: true })) return false;
    onPromptAccepted();
    return true;
  }, [stateRef, sendPrompt, onPromptAccepted]);

  const addImages = useCallback(
    (files: Iterable<File>, sessionId: string = stateRef.current.activeId) => {
      if (!stateRef.current.openSessionIds.includes(sessionId)) return;
      if (outboxEntryOf(outboxRef.current, sessionId) !== undefined) return;
      const given = [...files];
      const images = imageFiles(given);
      // Shown in the same error row as a picture that cannot be read; the others are attached.
      if (hasRefusedImages(given)) updateShell({ type: 'connection-error', text: IMAGE_TYPE_REFUSED });
      if (images.length === 0) return;
      const token = Symbol(sessionId);
      imageReads.current.set(token, sessionId);
      void readImageBatch(images).then(({ attachments, failed }) => {
        const registered = imageReads.current.delete(token);
        if (!registered || findSession(stateRef.current, sessionId) === undefined) return;
        // The page's error row shows it, in the transcript and on the New-session page,
        // until the next connection; none of the batch is attached.
        if (failed) {
          updateShell({ type: 'connection-error', text: IMAGE_READ_FAILED });
          return;
        }
        setDraft(sessionId, (draft) => ({ ...draft, attachments: [...draft.attachments, ...attachments] }));
      });
    },
    [stateRef, outboxRef, updateShell, setDraft],
  );

  const removeImage = useCallback(
    (sessionId: string, attachmentId: string) => {
      if (outboxEntryOf(outboxRef.current, sessionId) !== undefined) return;
      if (findSession(stateRef.current, sessionId) === undefined) return;
      setDraft(sessionId, (draft) => ({ ...draft, attachments: draft.attachments.filter((image) => image.id !== attachmentId) }));
    },
    [outboxRef, stateRef, setDraft],
  );

  const { answerPermission } = useApprovalAnswers(core, dictationOnItsWay, outbox);

  // Every prompt never tried goes out on each new connection.
  const connected = connection.state.connected;
  useEffect(() => {
    if (!connected) return;
    for (const entry of entriesToDeliver(outboxRef.current)) sendOutboxEntry(entry);
  }, [connected, outboxRef, sendOutboxEntry]);

  // A closed tab takes its typed prompts and its image reads with it.
  const { openSessionIds } = core.state;
  useEffect(() => {
    const open = new Set(openSessionIds);
    updateOutbox((current) => {
      let next = current;
      for (const entry of current.values()) {
        if (!open.has(entry.message.session_id) && entry.dictationId === undefined) next = withoutEntry(next, entry.message.id);
      }
      return next;
    });
    for (const [token, sessionId] of imageReads.current) if (!open.has(sessionId)) imageReads.current.delete(token);
  }, [openSessionIds, updateOutbox]);

  return { outbox, outboxRef, sendPrompt, submitDraft, sendOutboxEntry, finishOutboxEntry, addImages, removeImage, answerPermission };
}
