import { ChevronDown } from 'lucide-react';
import type { RefObject } from 'react';
import type { DiffControls } from '../diff_view/diff_view';
import { newId } from '../protocol/new_id';
import type { ClientMessage } from '../protocol/rpc_messages';
import { ComposerSlot, type InputMode } from '../slots/composer_slot';
import { EMPTY_DRAFT, NEW_SESSION, findSession, selectedThread } from '../state/client_state';
import type { Palette } from '../theme/palette';
import { Transcript } from '../transcript/transcript';
import { answerPermission } from './approval_answers';
import type { ShellCore } from './use_shell_core';
import { threadViewKey } from './view_keys';

function firstApprovalId(messages: readonly unknown[]): string | undefined {
  for (const message of messages) {
    const record = message as Record<string, unknown> | null;
    if (record && record.type === 'tool' && record.needs_approval === true && typeof record.id === 'string') return record.id;
  }
  return undefined;
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

type SessionViewsProps = {
  core: ShellCore;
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
  const { core, palette, promptRef, onInputModeChange, sessionCommand } = props;
  const { state, stateRef, shell, dispatch, updateShell, connection, sendClientMessage } = core;
  const connected = connection.state.connected;
  const onNewSessionPage = state.activeId === NEW_SESSION;
  const activeSession = onNewSessionPage ? undefined : findSession(state, state.activeId);
  const shownThreadId = activeSession ? selectedThread(state, activeSession) : undefined;
  const connectionStatus = !connected && state.sessions.length > 0 ? 'Server disconnected' : null;
  const noDiffControls = () => undefined;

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
        return (
          <Transcript
            key={threadViewKey(sessionId, threadId)}
            session={session}
            threadId={threadId}
            visible={visible}
            scheme={palette}
            commandNotice={shell.subscriptionErrors.get(sessionId) ?? shell.commandNotices.get(sessionId) ?? null}
            connectionError={shell.connectionError}
            connectionStatus={connectionStatus}
            deferredPermissionDecision={state.deferredPermissionDecisions.get(sessionId)}
            pendingControls={shell.pendingControls}
            pendingPermissionId={visible ? firstApprovalId(session.threads[threadId]?.messages ?? []) : undefined}
            onCancel={() => sessionCommand({ type: 'session.stop', session_id: sessionId, thread_id: threadId })}
            onContinue={() => sessionCommand({ type: 'session.resume', session_id: sessionId })}
            onRelaunch={() => sessionCommand({ type: 'session.relaunch', session_id: sessionId })}
            onDecision={(messageId, decision) =>
              answerPermission({ state: stateRef.current, dispatch, sendClientMessage }, sessionId, threadId, messageId, decision)
            }
            onDiffControls={visible ? props.onDiffControls : noDiffControls}
            onRemoveQueuedMessage={(queueId) =>
              sendClientMessage({ type: 'session.unqueue_message', session_id: sessionId, queue_id: queueId })
            }
            onReadFile={(path) => readFile(sessionId, threadId, path)}
          />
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
      {activeSession !== undefined && shownThreadId !== undefined && (
        <ComposerSlot
          session={activeSession}
          threadId={shownThreadId}
          readOnly={shownThreadId !== activeSession.main_thread_id}
          draft={state.drafts.get(activeSession.id) ?? EMPTY_DRAFT}
          inputMode={shell.inputMode}
          promptRef={promptRef}
          onPromptChange={(text) => dispatch({ type: 'update-draft', sessionId: activeSession.id, draft: text })}
          onCompact={() => sessionCommand({ type: 'session.queue_message', session_id: activeSession.id, text: '/compact', images: [] })}
          onConfigurationChange={(setting, value) => {
            if (shownThreadId !== activeSession.main_thread_id) return;
            const text = typeof value === 'boolean' ? (value ? 'on' : 'off') : value;
            sessionCommand({ type: 'session.queue_message', session_id: activeSession.id, text: `/${setting} ${text}`, images: [] });
          }}
          onApprovalModeChange={(mode) =>
            sessionCommand({ type: 'session.queue_message', session_id: activeSession.id, text: `/approval ${mode}`, images: [] })
          }
          onInputModeChange={onInputModeChange}
          onHeightChange={(height) => updateShell({ type: 'session-bar-height', height })}
        />
      )}
    </>
  );
}
