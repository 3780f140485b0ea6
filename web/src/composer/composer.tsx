import './composer.css';
import { ImagePlus, Mic, SendHorizontal, X } from 'lucide-react';
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { ActionPopup } from '../controls/action_popup';
import { PROMPT_FILLS_FIELD } from '../controls/drawing_limits';
import { KeyHint } from '../controls/key_hint';
import type { DictationError, DictationViewState } from '../dictation/dictation_state';
import type { SessionRecord } from '../documents/session_patch';
import { mainThread, threadOf } from '../documents/session_questions';
import { ATTACHABLE_IMAGE_TYPES } from '../outbox/image_files';
import type { Attachment } from '../state/client_state';
import { CommandMenu, commandOptionId } from './command_menu';
import {
  availableCommands,
  commandName,
  contextUsage,
  matchingCommands,
  pendingCommandValue,
  typedCommandWord,
  type MenuCommand,
} from './composer_text';
import { SessionConfigControls, type ConfigSetting } from './session_config_controls';

export type InputMode = 'command' | 'text';

export type ComposerProps = {
  session: SessionRecord;
  threadId: string;
  readOnly: boolean;
  mode: InputMode;
  prompt: string;
  attachments: readonly Attachment[];
  sending: boolean;
  /** The shell's notice about a prompt whose delivery is unconfirmed. */
  children?: ReactNode;
  textareaRef: RefObject<HTMLTextAreaElement | null>;
  dictationButtonRef: RefObject<HTMLButtonElement | null>;
  dictationState: DictationViewState;
  dictationError: DictationError | undefined;
  /** The title of the session being dictated to, when that is not this one. */
  dictationTargetName: string | undefined;
  onSubmit: () => void;
  onPromptChange: (text: string) => void;
  onModeChange: (mode: InputMode) => void;
  onAddImages: (files: File[]) => void;
  onRemoveImage: (attachmentId: string) => void;
  onApprovalModeChange: (mode: 'auto' | 'manual') => void;
  onCompact: () => void;
  onConfigChange: (name: ConfigSetting, value: string | boolean) => void;
  onHeightChange: (pixels: number) => void;
  onDictationToggle: () => void;
  onDictationRetry: (jobId: string) => void;
  onDictationDiscard: (jobId: string) => void;
};

function dictationTitle(state: DictationViewState, name: string): string {
  if (state.requesting_microphone) return `Requesting microphone access for ${name}`;
  if (state.recording) return `Recording for ${name}. Stop and send.`;
  if (state.transcribing) return `Transcribing for ${name}. Start another recording or switch tabs.`;
  return 'Dictate and send to this session';
}

const LEVEL_BARS = 8;

// Whether a prompt is taller than the field's greatest height in any window: its height
// is then that limit, without laying the text out to measure it.
function fillsPromptField(prompt: string): boolean {
  if (prompt.length > PROMPT_FILLS_FIELD.characters) return true;
  let lines = 1;
  for (let at = prompt.indexOf('\n'); at >= 0 && lines <= PROMPT_FILLS_FIELD.lines; at = prompt.indexOf('\n', at + 1)) lines += 1;
  return lines > PROMPT_FILLS_FIELD.lines;
}

function approvalText(mode: string): string {
  if (mode === 'auto') return 'Auto';
  if (mode === 'manual') return 'Manual';
  return 'Approval';
}

function compactionRunning(session: SessionRecord): boolean {
  return (mainThread(session)?.messages ?? []).some((message) => message?.type === 'tool' && message.name === 'compact' && message.running === true);
}

function compactQueued(session: SessionRecord): boolean {
  return session.queue.some((entry) => typeof entry?.text === 'string' && entry.text.trim() === '/compact');
}

function useCommandMenu(session: SessionRecord, prompt: string, mode: InputMode, sending: boolean) {
  const word = mode === 'text' ? typedCommandWord(prompt) : undefined;
  const offered = session.available_commands;
  const commands = useMemo(() => availableCommands(offered), [offered]);
  const matches = useMemo(() => (word === undefined ? [] : matchingCommands(commands, word)), [commands, word]);
  const [highlighted, setHighlighted] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => setHighlighted(0), [word, session.id]);
  useEffect(() => {
    if (word === undefined) setDismissed(false);
  }, [word]);
  useEffect(() => setDismissed(false), [session.id]);
  const open = !sending && matches.length > 0 && !dismissed;
  return { matches, open, highlighted: Math.min(highlighted, Math.max(matches.length - 1, 0)), setHighlighted, dismiss: () => setDismissed(true) };
}

/** The session bar: the draft with its images and slash commands, and the session's settings. */
export function Composer(props: ComposerProps) {
  const { session, threadId, readOnly, mode, prompt, attachments, sending, textareaRef } = props;
  const section = useRef<HTMLElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const menu = useCommandMenu(session, prompt, mode, sending);
  const hasInput = !readOnly && (mode === 'text' || prompt !== '' || attachments.length > 0);

  const { onHeightChange } = props;
  useLayoutEffect(() => {
    const element = section.current;
    if (element === null) return;
    const report = () => onHeightChange(Math.ceil(element.getBoundingClientRect().height));
    report();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
    // One observer per mount: the shell's handler is a new closure each render around its
    // stable update, so the first one serves; observing anew on every render would measure
    // the bar on every keystroke.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The prompt grows with its text up to its limit, then scrolls. A text that surely fills
  // the field is not measured: measuring lays out all of it, a pasted log at a time. Nor is
  // its style read: that would make the browser take in the whole text there and then, in
  // the script's task; the stylesheet's greatest height is named instead, for the browser
  // to resolve when it lays the page out.
  useLayoutEffect(() => {
    const field = textareaRef.current;
    if (field === null) return;
    if (fillsPromptField(prompt)) {
      field.style.height = 'var(--prompt-greatest-height)';
      return;
    }
    field.style.height = 'auto';
    field.style.height = `${field.scrollHeight}px`;
  }, [prompt, hasInput, textareaRef]);

  // The caret of a text the composer set itself goes in place in the very commit that
  // shows the text. Placed any later (on the next frame, say), it would land after
  // keys the user typed meanwhile and move the rest of their typing back.
  const pendingCaret = useRef<{ text: string; at: number } | null>(null);
  const placeCaret = (text: string, at: number) => {
    pendingCaret.current = { text, at };
  };
  useLayoutEffect(() => {
    const field = textareaRef.current;
    const pending = pendingCaret.current;
    pendingCaret.current = null;
    if (field === null || pending === null || field.value !== pending.text) return;
    field.setSelectionRange(pending.at, pending.at);
  }, [prompt, textareaRef]);

  const chooseCommand = (command: MenuCommand) => {
    const text = `/${commandName(command)} `;
    props.onPromptChange(text);
    menu.dismiss();
    textareaRef.current?.focus();
    placeCaret(text, text.length);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (sending) return;
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && menu.open) {
      event.preventDefault();
      event.stopPropagation();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      menu.setHighlighted((menu.highlighted + step + menu.matches.length) % menu.matches.length);
      return;
    }
    // Enter that ends a composition (an input method's candidate) is not a send.
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    event.stopPropagation();
    if (!event.ctrlKey && !event.shiftKey) {
      props.onSubmit();
      return;
    }
    const field = event.currentTarget;
    const start = field.selectionStart;
    const text = `${field.value.slice(0, start)}\n${field.value.slice(field.selectionEnd)}`;
    props.onPromptChange(text);
    placeCaret(text, start + 1);
  };

  const switchMode = () => {
    if (mode === 'text') {
      textareaRef.current?.blur();
      props.onModeChange('command');
    } else {
      props.onModeChange('text');
    }
  };

  const pendingApproval = pendingCommandValue(session, 'approval');
  const shownApproval = pendingApproval ?? (typeof session.approval_mode === 'string' ? session.approval_mode : '');
  const approvalLabel = approvalText(shownApproval);
  const approvalTitle = readOnly
    ? 'Changes Main’s permission mode. Existing sub-agents keep their own permissions.'
    : pendingApproval !== undefined
      ? `The agent has not acknowledged ${approvalLabel} mode. Click to request ${shownApproval === 'auto' ? 'Manual' : 'Auto'} mode.`
      : `${approvalLabel} approval mode is selected.`;

  const thread = threadOf(session, threadId) ?? mainThread(session);
  const cwd = typeof thread?.cwd === 'string' && thread.cwd !== '' ? thread.cwd : undefined;
  const usage = contextUsage(thread?.context_tokens, thread?.context_limit);
  const compactDisabled = readOnly || compactQueued(session) || compactionRunning(session);
  const canSend = !sending && (prompt.trim() !== '' || attachments.length > 0);
  const dictation = props.dictationState;
  const listening = dictation.requesting_microphone || dictation.recording;
  const concealDictation = !readOnly && mode === 'text';

  return (
    <section ref={section} className="session-bar" aria-label="Session bar" data-has-input={hasInput}>
      <div className="session-bar-inner">
        {!readOnly && props.children}
        {!readOnly && props.dictationError !== undefined && (
          <div className="session-bar-error dictation-error" role="alert">
            <span>{props.dictationError.message}</span>
            {props.dictationError.jobId !== undefined && (
              <>
                <button type="button" className="control-button" tabIndex={-1} onClick={() => props.onDictationRetry(props.dictationError!.jobId!)}>
                  Retry
                </button>
                <button type="button" className="control-button" tabIndex={-1} onClick={() => props.onDictationDiscard(props.dictationError!.jobId!)}>
                  Discard
                </button>
              </>
            )}
          </div>
        )}
        {!readOnly && menu.open && <CommandMenu commands={menu.matches} highlighted={menu.highlighted} onChoose={chooseCommand} />}
        {hasInput && (
          <div className="session-bar-input-row">
            {/* Pasting inserts text only: images come through the attach button and drops. */}
            <textarea
              ref={textareaRef}
              className="session-bar-prompt"
              aria-label="Prompt"
              placeholder="Type a message"
              rows={3}
              role="combobox"
              aria-autocomplete="list"
              aria-controls="command-menu"
              aria-expanded={menu.open}
              aria-activedescendant={menu.open ? commandOptionId(menu.highlighted) : undefined}
              readOnly={mode === 'command'}
              disabled={sending}
              value={prompt}
              onChange={(event) => props.onPromptChange(event.target.value)}
              onFocus={() => {
                if (mode !== 'text') props.onModeChange('text');
              }}
              onBlur={() => props.onModeChange('command')}
              onKeyDown={onKeyDown}
            />
            {(mode === 'text' || sending || attachments.length > 0) && (
              <button
                type="button"
                className="send-button control-button primary"
                aria-label="Send message"
                title="Send message"
                tabIndex={-1}
                disabled={!canSend}
                onMouseDown={(event) => event.preventDefault()}
                onClick={props.onSubmit}
              >
                <SendHorizontal className="ui-icon" aria-hidden="true" />
              </button>
            )}
          </div>
        )}
        {!readOnly && attachments.length > 0 && (
          <div className="session-bar-attachments">
            {attachments.map((attachment) => (
              <figure key={attachment.id} className="session-bar-attachment">
                <img src={attachment.src} alt={attachment.name} />
                <button
                  type="button"
                  className="attachment-remove"
                  aria-label={`Remove ${attachment.name}`}
                  title="Remove this image"
                  tabIndex={-1}
                  disabled={sending}
                  onClick={() => props.onRemoveImage(attachment.id)}
                >
                  <X className="ui-icon" aria-hidden="true" />
                </button>
              </figure>
            ))}
          </div>
        )}
        <div className="session-bar-head">
          <button
            type="button"
            className="mode-switch control-button"
            title={mode === 'text' ? 'Finish typing and keep this draft' : 'Type a message'}
            tabIndex={-1}
            disabled={readOnly || sending}
            onMouseDown={(event) => event.preventDefault()}
            onClick={switchMode}
          >
            <KeyHint className="mode-switch-hint">Tab</KeyHint>
            {mode === 'text' ? 'Finish' : 'Type'}
          </button>
          <button
            type="button"
            className="image-control control-button"
            aria-label="Attach images"
            title="Attach images"
            tabIndex={-1}
            disabled={readOnly || sending}
            data-active={attachments.length > 0 ? true : undefined}
            onClick={() => chooser.current?.click()}
          >
            <ImagePlus className="ui-icon" aria-hidden="true" />
            {attachments.length > 0 && <span className="image-count">{attachments.length}</span>}
          </button>
          <input
            ref={chooser}
            type="file"
            accept={ATTACHABLE_IMAGE_TYPES.join(',')}
            multiple
            hidden
            className="image-chooser"
            onChange={(event) => {
              const files = [...(event.target.files ?? [])];
              // Cleared so that choosing the same file again is a change too.
              event.target.value = '';
              if (files.length > 0) props.onAddImages(files);
            }}
          />
          <button
            ref={props.dictationButtonRef}
            type="button"
            className={`dictation-control control-button${concealDictation ? ' concealed' : ''}`}
            aria-hidden={concealDictation ? true : undefined}
            aria-label={listening ? 'Stop recording' : 'Dictate'}
            title={dictationTitle(dictation, props.dictationTargetName ?? (typeof session.title === 'string' && session.title !== '' ? session.title : session.id))}
            data-requesting-microphone={dictation.requesting_microphone}
            data-recording={dictation.recording}
            data-transcribing={dictation.transcribing}
            tabIndex={-1}
            disabled={(readOnly && !listening) || (!readOnly && mode === 'text') || dictation.requesting_microphone}
            onMouseDown={(event) => event.preventDefault()}
            onClick={props.onDictationToggle}
          >
            <KeyHint active={!dictation.requesting_microphone}>Space</KeyHint>
            {dictation.recording ? (
              <span className="dictation-meter" aria-hidden="true">
                {Array.from({ length: LEVEL_BARS }, (_, bar) => (
                  <span key={bar} className="dictation-meter-bar" style={{ '--bar': bar } as CSSProperties} />
                ))}
              </span>
            ) : (
              <Mic className="ui-icon" aria-hidden="true" />
            )}
          </button>
          <button
            type="button"
            className="approval-mode control-button"
            aria-pressed={shownApproval === 'auto'}
            data-mode={shownApproval}
            title={approvalTitle}
            tabIndex={-1}
            onClick={() => props.onApprovalModeChange(shownApproval === 'manual' ? 'auto' : 'manual')}
          >
            <KeyHint>A</KeyHint>
            {pendingApproval !== undefined ? `${approvalLabel} pending` : approvalLabel}
          </button>
          <div className="session-stats">
            <code className="session-path" title={cwd}>
              {cwd === undefined ? '—' : <bdi>{cwd}</bdi>}
            </code>
            <ActionPopup
              ariaLabel="Context actions"
              buttonClassName="usage-summary control-button"
              buttonContent={usage.text}
              title={usage.title}
              disabled={compactDisabled}
              placement="above"
              actions={[{ label: 'Compact context', content: 'Compact context', onSelect: props.onCompact }]}
            />
          </div>
          <SessionConfigControls session={session} threadId={threadId} readOnly={readOnly} onChange={props.onConfigChange} />
        </div>
      </div>
    </section>
  );
}
