import './transcript.css';
import { X } from 'lucide-react';
import { memo, useCallback, useRef, type ReactNode } from 'react';
import { boundedLabel } from '../controls/bounded_label';
import { MARKDOWN_PIECE } from '../controls/drawing_limits';
import { FarText } from '../controls/far_text';
import { KeyHint } from '../controls/key_hint';
import { KEY_COMMANDS } from '../controls/key_commands';
import { useNearView } from '../controls/near_view';
import type { DiffControls } from '../diff_view/diff_view';
import type { SessionRecord } from '../documents/session_patch';
import { textGrowth } from '../documents/text_growth';
import { MarkdownMessage } from '../markdown/markdown_message';
import { ReadFileContext } from '../markdown/read_file_context';
import { pendingControlKey } from '../protocol/client_sender';
import type { Palette } from '../theme/palette';
import { ToolCard, type Decision } from '../tool_cards/tool_card';
import type { Message, QueueEntry, TextMessage } from '../documents/session_document';
import { threadOf } from '../documents/session_questions';
import { MessageBoundary } from './message_boundary';
import { TranscriptStatus } from './transcript_status';
import { useMessageHeights } from './use_message_heights';

export type TranscriptProps = {
  session: SessionRecord;
  threadId: string;
  visible: boolean;
  scheme: Palette;
  commandNotice: string | null;
  connectionError: string;
  connectionStatus: string | null;
  /** The tool messages of the thread whose answer is on its way (held or sent, not yet confirmed). */
  heldAnswers?: ReadonlySet<string>;
  pendingPermissionId?: string;
  pendingControls: ReadonlySet<string>;
  onCancel: () => void;
  onContinue: () => void;
  onRelaunch: () => void;
  onDecision: (messageId: string, decision: Decision) => void;
  onDiffControls: (controls: DiffControls | null) => void;
  onRemoveQueuedMessage: (queueId: string) => void;
  onReadFile: (path: string) => Promise<Blob>;
};

const NO_ANSWERS: ReadonlySet<string> = new Set();

const controlKey = (type: string, sessionId: string, threadId: string | null, messageId: string | null) =>
  pendingControlKey({ type, session_id: sessionId, thread_id: threadId ?? undefined, message_id: messageId ?? undefined })!;

// A long message away from the view is not drawn: it stands as its text, hidden, as tall as
// it was drawn (far_text.tsx), and is drawn again once it nears the view. So a transcript
// scrolled through keeps only what is near drawn, however long it is. The last message,
// which a view that follows the tail shows and which may be streaming, is always drawn.
const drawnOnlyNear = (message: TextMessage, last: boolean) => !last && (message.text ?? '').length > MARKDOWN_PIECE;

const TextBody = memo(function TextBody({ message, scheme, onlyNear }: { message: TextMessage; scheme: Palette; onlyNear: boolean }) {
  const element = useRef<HTMLDivElement>(null);
  const { near, leftHeight } = useNearView(element, { initial: !onlyNear, keep: !onlyNear });
  return (
    <div ref={element} className="message">
      {near || !onlyNear ? (
        <MarkdownMessage images={message.images} scheme={scheme} growth={textGrowth(message, 'text')}>
          {message.text ?? ''}
        </MarkdownMessage>
      ) : (
        <FarText text={message.text ?? ''} height={leftHeight} />
      )}
    </div>
  );
});

/**
 * A row's key, read before any boundary: it cannot throw, whatever the record is. A
 * record without a string id (null, say) is keyed by its place.
 */
function rowKey(record: unknown, index: number): string {
  const id = typeof record === 'object' && record !== null ? (record as { id?: unknown }).id : undefined;
  return typeof id === 'string' ? id : `\u0000${index}`;
}

type MessageRowProps = {
  message: Message;
  cwd: string | null;
  pendingPermissionId: string | undefined;
  /** Whether the message's answer is on its way. */
  answerHeld: boolean;
  /** Whether it is the thread's last message, the one a view that follows the tail shows. */
  last: boolean;
  onDecision: (messageId: string, decision: Decision) => void;
  onDiffControls: (controls: DiffControls | null) => void;
  scheme: Palette;
};

// A record that cannot even be framed as a row keeps its place with a notice.
const unreadableRow = (notice: ReactNode) => <article className="transcript-message conversation-message assistant-message">{notice}</article>;

// Drawn again only when its own message changes: streaming into one message leaves the rest alone.
// Every member of the record is read inside its boundaries, so that no record takes the page down.
const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  return (
    <MessageBoundary record={props.message} frame={unreadableRow}>
      <MessageArticle {...props} />
    </MessageBoundary>
  );
});

function MessageArticle({ message, cwd, pendingPermissionId, answerHeld, last, onDecision, onDiffControls, scheme }: MessageRowProps) {
  const onlyNear = message.type === 'text' && drawnOnlyNear(message, last);
  return (
    <article
      className={`transcript-message conversation-message ${message.role === 'user' ? 'user-message' : 'assistant-message'}`}
      data-message-id={message.id}
      data-role={message.role}
      data-type={message.type}
      // Laid out wherever it is (transcript.css): its drawing is dropped as it goes far.
      data-drawn-near={onlyNear ? '' : undefined}
    >
      {/* Inside the memoised row, so that a row whose message did not change stays untouched. */}
      <MessageBoundary record={message}>
        {message.type === 'text' ? (
          <TextBody message={message} scheme={scheme} onlyNear={onlyNear} />
        ) : (
          <ToolCard
            event={message}
            cwd={cwd}
            isPending={message.id === pendingPermissionId}
            decisionPending={answerHeld}
            onDecision={onDecision}
            onDiffControls={onDiffControls}
            scheme={scheme}
          />
        )}
      </MessageBoundary>
    </article>
  );
}

const unreadableQueued = (notice: ReactNode) => (
  <article className="conversation-message user-message queued-message" aria-label="Queued message">
    {notice}
  </article>
);

function QueuedMessage({ entry, scheme, onRemove }: { entry: QueueEntry; scheme: Palette; onRemove: (queueId: string) => void }) {
  return (
    <article className="conversation-message user-message queued-message" aria-label="Queued message">
      {entry.sent !== true && (
        <button
          type="button"
          className="queued-message-remove icon-button"
          aria-label="Remove queued message"
          title="Remove from queue"
          onClick={() => onRemove(entry.id)}
        >
          <X aria-hidden="true" />
        </button>
      )}
      <div className="message">
        <MarkdownMessage images={entry.images} scheme={scheme}>
          {entry.text ?? ''}
        </MarkdownMessage>
      </div>
    </article>
  );
}

/**
 * One thread of a session: its messages, its status and actions, and, in the main thread,
 * the queue. A transcript that stays hidden is not drawn again while its tab is away: its
 * session's patches cost only their applying to the document, and the transcript catches
 * up in one drawing when its tab is shown.
 */
export const Transcript = memo(TranscriptView, (previous, next) => !previous.visible && !next.visible);

function TranscriptView(props: TranscriptProps) {
  const { session, threadId, visible, scheme, commandNotice, connectionError, connectionStatus, pendingControls } = props;
  const section = useRef<HTMLElement>(null);
  // The callbacks reach every row and every link through memoised rows and a context; stable
  // wrappers keep a parent's fresh closures from redrawing the whole thread on each patch.
  const latest = useRef(props);
  latest.current = props;
  const readFile = useCallback((path: string) => latest.current.onReadFile(path), []);
  const onDecision = useCallback((id: string, decision: Decision) => latest.current.onDecision(id, decision), []);
  // Only the visible transcript registers its pending card's controls, but the null that
  // withdraws them passes whatever the visibility: it comes as the tab is left, and
  // without it the keys would stay bound to a card that is no longer shown.
  const onDiffControls = useCallback(
    (controls: DiffControls | null) => (controls === null || latest.current.visible ? latest.current.onDiffControls(controls) : undefined),
    [],
  );
  const thread = threadOf(session, threadId) ?? null;
  const messages = thread?.messages ?? [];
  useMessageHeights(section, visible, messages.length);

  const isMain = threadId === session.main_thread_id;
  const title = typeof session.title === 'string' ? session.title : '';
  const threadName = typeof thread?.name === 'string' && thread.name !== '' ? thread.name : threadId;
  const name = boundedLabel((isMain ? title : threadName) || session.id);
  const cwd = typeof thread?.cwd === 'string' ? thread.cwd : null;

  const heldAnswers = props.heldAnswers ?? NO_ANSWERS;

  const isLoading = isMain ? session.is_loading === true : thread?.is_loading === true;
  const threadError = typeof thread?.error === 'string' ? thread.error : null;
  const canStop = thread?.can_stop === true;
  const isStopping = thread?.is_stopping === true;
  const canContinue = isMain && session.can_continue === true;
  const canRelaunch = isMain && session.can_relaunch === true;
  const actionApplies = canStop || isStopping || canContinue || canRelaunch;
  const showControls =
    thread?.is_thinking === true ||
    isLoading ||
    session.is_terminating === true ||
    threadError !== null ||
    commandNotice !== null ||
    connectionError !== '' ||
    connectionStatus !== null ||
    actionApplies;

  const stopInFlight = pendingControls.has(controlKey('session.stop', session.id, threadId, null));
  const resumeInFlight = pendingControls.has(controlKey('session.resume', session.id, null, null));
  const relaunchInFlight = pendingControls.has(controlKey('session.relaunch', session.id, null, null));
  const queue = isMain ? session.queue : [];

  return (
    <ReadFileContext.Provider value={readFile}>
      <section
        ref={section}
        className="transcript"
        data-thread-id={threadId}
        data-active={visible ? '' : undefined}
        aria-hidden={visible ? undefined : true}
        inert={!visible}
        aria-label={`${name} conversation transcript`}
      >
        {messages.map((message, index) => (
          <MessageRow
            key={rowKey(message, index)}
            message={message}
            cwd={cwd}
            pendingPermissionId={props.pendingPermissionId}
            answerHeld={heldAnswers.has(rowKey(message, index))}
            last={index === messages.length - 1}
            onDecision={onDecision}
            onDiffControls={onDiffControls}
            scheme={scheme}
          />
        ))}
        {showControls && (
          <div className="conversation-controls">
            {thread?.is_thinking === true && <TranscriptStatus busy label="Thinking" />}
            {isLoading && <TranscriptStatus busy label="Loading" />}
            {session.is_terminating === true && <TranscriptStatus busy label="Terminating" />}
            {threadError !== null && <TranscriptStatus error label={threadError} />}
            {commandNotice !== null && commandNotice !== threadError && <TranscriptStatus error label={commandNotice} />}
            {connectionError !== '' ? (
              <TranscriptStatus error label={connectionError} />
            ) : (
              connectionStatus !== null && <TranscriptStatus label={connectionStatus} />
            )}
            {connectionStatus === null && actionApplies && (
              <div className="conversation-actions">
                {(canStop || isStopping) && (
                  <button
                    type="button"
                    className="stop-control control-button"
                    disabled={!canStop || isStopping || stopInFlight}
                    onClick={props.onCancel}
                  >
                    <KeyHint>{KEY_COMMANDS.reject.label}</KeyHint>
                    Stop
                  </button>
                )}
                {canContinue && (
                  <button type="button" className="control-button" disabled={resumeInFlight} onClick={props.onContinue}>
                    <KeyHint>{KEY_COMMANDS.continue.label}</KeyHint>
                    Continue
                  </button>
                )}
                {canRelaunch && (
                  <button type="button" className="control-button" disabled={relaunchInFlight} onClick={props.onRelaunch}>
                    Relaunch
                  </button>
                )}
              </div>
            )}
          </div>
        )}
        {queue.length > 0 && (
          <section className="queued-messages" aria-label="Queued messages">
            <div className="queued-message-label" role="heading" aria-level={2}>
              Queued
            </div>
            {queue.map((entry, index) => (
              <MessageBoundary key={rowKey(entry, index)} record={entry} frame={unreadableQueued}>
                <QueuedMessage entry={entry} scheme={scheme} onRemove={props.onRemoveQueuedMessage} />
              </MessageBoundary>
            ))}
          </section>
        )}
      </section>
    </ReadFileContext.Provider>
  );
}
