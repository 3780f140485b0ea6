import { ChevronDown } from 'lucide-react';
import type { ReactNode, RefObject } from 'react';
import { boundedLabel } from '../controls/bounded_label';
import type { DiffControls } from '../diff_view/diff_view';
import { firstAwaitingApproval, threadOf } from '../documents/session_questions';
import { newId } from '../protocol/new_id';
import type { ClientMessage } from '../protocol/rpc_messages';
import { ComposerSlot, type InputMode } from '../slots/composer_slot';
import { EMPTY_DRAFT, NEW_SESSION, findSession, heldAnswerIds, selectedThread } from '../state/client_state';
import type { Palette } from '../theme/palette';
import { Transcript } from '../transcript/transcript';
import { LostPromptsNotice } from '../composer/lost_prompts_notice';
import { RecoveryNotice } from '../composer/recovery_notice';
import { outboxEntryOf, unconfirmedEntryOf } from '../outbox/outbox';
import { dictationError, dictationViewState } from '../dictation/dictation_state';
import type { Dictation } from './use_dictation';
import type { LostPrompts } from './use_lost_prompts';
import type { PromptOutbox } from './use_outbox';
import type { ShellCore } from './use_shell_core';
import { threadViewKey } from './view_keys';
import { MessageBoundary } from '../transcript/message_boundary';

/** The notices in place of a thread or a session bar that could not be drawn. */
export const THREAD_UNREADABLE = 'This conversation could not be shown.';
export const SESSION_BAR_UNREADABLE = 'The session bar could not be shown.';

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const unreadableSessionBar = (notice: ReactNode) => (
  <section className="session-bar" aria-label="Session bar">
    <div className="session-bar-inner">{notice}</div>
  </section>
);

type SessionViewsProps = {
  core: Pick<ShellCore, 'state' | 'shell' | 'dispatchAlone' | 'updateShell' | 'connection' | 'sendClientMessage'>;
  outbox: PromptOutbox;
  lostPrompts: LostPrompts;
  dictation: Dictation;
  palette: Palette;
  promptRef: RefObject<HTMLTextAreaElement | null>;
  onInputModeChange: (mode: InputMode) => void;
  /** Sends a session command as a request with a fresh id. */
  sessionCommand: (message: ClientMessage) => void;
  /** Whether the page keeps the active transcript's end in view. */
  followingTail: boolean;
  onScrollToBottom: () => void;
  /** The key commands reach the diffs of the card that waits for approval through these. */
  onDiffControls: (controls: DiffControls | null) => void;
};

/**
 * The session side of the main area: the transcripts of the mounted tabs (only the
 * active one visible), the placeholder of a tab still without its document, and the
 * active tab's composer.
 */
export function SessionViews(props: SessionViewsProps) {
  const { core, outbox, lostPrompts, dictation, palette, promptRef, onInputModeChange, sessionCommand } = props;
  const { state, shell, dispatchAlone, updateShell, connection, sendClientMessage } = core;
  const connected = connection.state.connected;
  const onNewSessionPage = state.activeId === NEW_SESSION;
  const activeSession = onNewSessionPage ? undefined : findSession(state, state.activeId);
  const shownThreadId = activeSession ? selectedThread(state, activeSession) : undefined;
  const connectionStatus = !connected && state.sessions.length > 0 ? 'Server disconnected' : null;

  const readFile = async (sessionId: string, threadId: string, path: string) => {
    const result = (await connection.request({
      type: 'session.read_file',
      id: newId(),
      session_id: sessionId,
      thread_id: threadId,
      path,
    })) as { data_base64?: unknown; mime_type?: unknown } | null;
    if (typeof result?.data_base64 !== 'string' || typeof result.mime_type !== 'string') {
      throw new Error('The server sent no file data.');
    }
    return new Blob([decodeBase64(result.data_base64)], { type: result.mime_type });
  };

  return (
    <>
      {state.openSessionIds.map((sessionId) => {
        const session = findSession(state, sessionId);
        if (session === undefined || !state.mountedSessionIds.has(sessionId)) return null;
        const threadId = selectedThread(state, session);
        const visible = !onNewSessionPage && sessionId === state.activeId;
        // Whatever fails in drawing a thread costs only that thread; its next document tries again.
        const unreadable = (notice: ReactNode) =>
          visible ? (
            <section className="transcript" data-active="">
              {notice}
            </section>
          ) : null;
        return (
          <MessageBoundary key={threadViewKey(sessionId, threadId)} record={session} notice={THREAD_UNREADABLE} frame={unreadable}>
            <Transcript
              session={session}
              threadId={threadId}
              visible={visible}
              scheme={palette}
              commandNotice={shell.subscriptionErrors.get(sessionId) ?? shell.commandNotices.get(sessionId) ?? null}
              connectionError={shell.connectionError}
              connectionStatus={connectionStatus}
              heldAnswers={heldAnswerIds(state, sessionId, threadId)}
              pendingControls={shell.pendingControls}
              pendingPermissionId={visible ? firstAwaitingApproval(threadOf(session, threadId)?.messages ?? []) : undefined}
              onCancel={() => sessionCommand({ type: 'session.stop', session_id: sessionId, thread_id: threadId })}
              onContinue={() => sessionCommand({ type: 'session.resume', session_id: sessionId })}
              onRelaunch={() => sessionCommand({ type: 'session.relaunch', session_id: sessionId })}
              onDecision={(messageId, decision) => outbox.answerPermission(sessionId, threadId, messageId, decision)}
              onDiffControls={props.onDiffControls}
              onRemoveQueuedMessage={(queueId) => {
                if (sendClientMessage({ type: 'session.unqueue_message', session_id: sessionId, queue_id: queueId })) {
                  lostPrompts.withdrawn(queueId);
                }
              }}
              onReadFile={(path) => readFile(sessionId, threadId, path)}
            />
          </MessageBoundary>
        );
      })}
      {!onNewSessionPage && activeSession === undefined && (
        <p className="connection-status session-placeholder" role="status">
          {shell.subscriptionErrors.get(state.activeId) ?? (connected ? 'Loading session' : 'Server disconnected')}
        </p>
      )}
      {activeSession !== undefined && !props.followingTail && (
        <button
          type="button"
          className="scroll-to-bottom icon-button"
          aria-label="Scroll to bottom"
          title="Scroll to bottom"
          tabIndex={-1}
          onClick={props.onScrollToBottom}
        >
          <ChevronDown aria-hidden="true" />
        </button>
      )}
      {activeSession !== undefined && shownThreadId !== undefined && (() => {
        const sessionId = activeSession.id;
        const draft = state.drafts.get(sessionId) ?? EMPTY_DRAFT;
        const sending = outboxEntryOf(outbox.outbox, sessionId) !== undefined;
        const unconfirmed = unconfirmedEntryOf(outbox.outbox, sessionId);
        const lost = lostPrompts.notices.get(sessionId);
        const queueCommand = (text: string) => sessionCommand({ type: 'session.queue_message', session_id: sessionId, text });
        // The recording may belong to another tab: the button names the session it is for.
        const recordingFor = dictation.state.recording?.sessionId;
        const target = recordingFor === undefined ? undefined : findSession(state, recordingFor);
        const dictationTarget =
          target === undefined ? undefined : boundedLabel(typeof target.title === 'string' && target.title !== '' ? target.title : target.id);
        return (
          <MessageBoundary record={activeSession} notice={SESSION_BAR_UNREADABLE} frame={unreadableSessionBar}>
            <ComposerSlot
              session={activeSession}
              threadId={shownThreadId}
              readOnly={shownThreadId !== activeSession.main_thread_id}
              mode={shell.inputMode}
              prompt={draft.text}
              attachments={draft.attachments}
              sending={sending}
              textareaRef={promptRef}
              dictationButtonRef={dictation.buttonRef}
              dictationState={dictationViewState(dictation.state, sessionId)}
              dictationError={dictationError(dictation.state, sessionId)}
              dictationTargetName={dictationTarget}
              onDictationToggle={() => (dictation.state.recording?.phase === 'recording' ? dictation.stopRecording() : dictation.startRecording())}
              onDictationRetry={(jobId) => dictation.transcribeJob(sessionId, jobId)}
              onDictationDiscard={(jobId) => dictation.discardDictationJob(sessionId, jobId)}
              onSubmit={outbox.submitDraft}
              onPromptChange={(text) => {
                // Typing draws the field alone: the streamed text waits for its frame.
                if (!sending) dispatchAlone({ type: 'update-draft', sessionId, draft: text });
              }}
              onModeChange={(mode) => {
                if (mode === 'text' && sending) return;
                onInputModeChange(mode);
              }}
              onAddImages={(files) => outbox.addImages(files, sessionId)}
              onRemoveImage={(attachmentId) => outbox.removeImage(sessionId, attachmentId)}
              onCompact={() => queueCommand('/compact')}
              onConfigChange={(setting, value) => {
                if (shownThreadId !== activeSession.main_thread_id) return;
                queueCommand(`/${setting} ${typeof value === 'boolean' ? (value ? 'on' : 'off') : value}`);
              }}
              onApprovalModeChange={(mode) => queueCommand(`/approval ${mode}`)}
              onHeightChange={(height) => updateShell({ type: 'session-bar-height', height })}
            >
              {lost !== undefined && <LostPromptsNotice notice={lost} onDismiss={() => lostPrompts.dismiss(sessionId)} />}
              {unconfirmed !== undefined && (
                <RecoveryNotice
                  entry={unconfirmed}
                  connected={connected}
                  onSendAgain={() => outbox.sendOutboxEntry(unconfirmed, true)}
                  onDiscard={() => outbox.finishOutboxEntry(unconfirmed.message.id, true)}
                />
              )}
            </ComposerSlot>
          </MessageBoundary>
        );
      })()}
    </>
  );
}
