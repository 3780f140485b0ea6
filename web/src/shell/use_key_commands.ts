import { useEffect, useRef, type RefObject } from 'react';
import { pendingCommandValue } from '../composer/composer_text';
import { isTextInput } from '../controls/is_text_input';
import { fullscreenSupported, toggleFullscreen } from '../controls/fullscreen';
import { KEY_COMMANDS, matchesKey, sessionIndexes } from '../controls/key_commands';
import type { DiffControls } from '../diff_view/diff_view';
import { firstAwaitingApproval, threadOf } from '../documents/session_questions';
import { newId } from '../protocol/new_id';
import { EMPTY_DRAFT, NEW_SESSION, findSession, selectedThread } from '../state/client_state';
import { orderThreads } from '../state/thread_order';
import { MAX_FONT_SIZE, MIN_FONT_SIZE, type ClientSettings } from '../store/settings';
import type { UpdateSetting } from '../store/use_settings';
import { outboxEntryOf } from '../outbox/outbox';
import type { InputMode } from '../slots/composer_slot';
import type { SessionTabs } from './use_session_tabs';
import type { Dictation } from './use_dictation';
import type { PromptOutbox } from './use_outbox';
import type { ShellCore } from './use_shell_core';

/** Whether modifier keys put a press outside the key commands altogether. */
export function ignoredPress(event: Pick<KeyboardEvent, 'isComposing' | 'metaKey' | 'altKey' | 'shiftKey' | 'code'>): boolean {
  if (event.isComposing || event.metaKey || event.altKey) return true;
  // Shift with Equal is the plus sign, which still enlarges the font.
  return event.shiftKey && event.code !== KEY_COMMANDS.fontIncrease.code;
}

/** Font size one step smaller or larger, kept within the allowed sizes. */
export function steppedFontSize(size: number, step: 1 | -1): number {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size + step));
}

/** The tab the arrow keys move to: the New-session tab sits after the last session and before the first. */
export function adjacentTab(openSessionIds: readonly string[], activeId: string, step: 1 | -1): string {
  const ring = [...openSessionIds, NEW_SESSION];
  const index = ring.indexOf(activeId);
  const from = index < 0 ? ring.length - 1 : index;
  return ring[(from + step + ring.length) % ring.length]!;
}

function insideControl(target: EventTarget | null, menus: boolean): boolean {
  if (!(target instanceof Element)) return false;
  const selector = menus
    ? 'button, select, [role="menu"], [role="menuitem"], [role="option"]'
    : 'button, select, [role="menuitem"], [role="option"]';
  return target.closest(selector) !== null;
}

/**
 * Whether `element` lies in a region of a transcript that scrolls sideways (a wide table,
 * formula or code block of a message): the left and right arrows then scroll that region,
 * not the tabs.
 */
function inSidewaysScroller(element: Element | null): boolean {
  const transcript = element?.closest('.transcript');
  if (!transcript) return false;
  for (let at = element; at !== null && at !== transcript; at = at.parentElement) {
    if (at.scrollWidth <= at.clientWidth) continue;
    const overflow = getComputedStyle(at).overflowX;
    if (overflow === 'auto' || overflow === 'scroll') return true;
  }
  return false;
}

/** An open popup menu other than the thread menu flashed by the thread keys. */
function menuOpen(): boolean {
  return document.querySelector('[role="menu"]:not([data-thread-preview]), [role="listbox"]:not(.scheme-list)') !== null;
}

/**
 * An open dialog (the settings panel) holds the keyboard: the prompt field behind it
 * must not take the focus, or Escape would no longer close the dialog and keys meant
 * for it would land in the draft.
 */
function dialogOpen(): boolean {
  return document.querySelector('[role="dialog"]') !== null;
}

type KeyCommandDeps = {
  core: Pick<ShellCore, 'stateRef' | 'shellRef' | 'connectedRef' | 'dispatch' | 'sendClientMessage'>;
  tabs: SessionTabs;
  outbox: PromptOutbox;
  dictation: Dictation;
  settings: ClientSettings;
  updateSetting: UpdateSetting;
  setInputMode: (mode: InputMode) => void;
  diffControls: RefObject<DiffControls | null>;
};

/**
 * The page-wide key handler: single keys without modifiers drive the page while the
 * input mode is `command`. It listens before every other handler, and a command that
 * acts consumes its key. Keys marked "once" do nothing when auto-repeated.
 */
export function useKeyCommands(deps: KeyCommandDeps): void {
  const latest = useRef(deps);
  latest.current = deps;

  useEffect(() => {
    // What the arrow keys scroll, as the browser picks it: the focused element, or, with the
    // focus on the page as a whole, the element last pressed.
    let pressed: Element | null = null;
    const onPointerDown = (event: PointerEvent) => {
      pressed = event.target instanceof Element ? event.target : null;
    };
    const arrowsPlace = (target: EventTarget | null): Element | null => {
      if (target instanceof Element && target !== document.body && target !== document.documentElement) return target;
      return pressed?.isConnected === true ? pressed : null;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (ignoredPress(event)) return;
      const { core, tabs, outbox, dictation, settings, updateSetting, setInputMode, diffControls } = latest.current;
      const state = core.stateRef.current;
      const mode = core.shellRef.current.inputMode;
      const connected = core.connectedRef.current;
      const session = state.activeId === NEW_SESSION ? undefined : findSession(state, state.activeId);
      const threadId = session ? selectedThread(state, session) : undefined;
      const thread = threadId !== undefined ? threadOf(session, threadId) : undefined;
      const onMain = session !== undefined && threadId === session.main_thread_id;
      const awaiting = thread ? firstAwaitingApproval(thread.messages) : undefined;

      let acted = false;
      // `once` commands consume a held key's repeats without acting again.
      const act = (action: () => void, once: boolean) => {
        acted = true;
        if (once && event.repeat) return;
        action();
      };
      const queue = (text: string) => {
        if (session === undefined) return;
        core.sendClientMessage({ type: 'session.queue_message', id: newId(), session_id: session.id, text });
      };

      const phase = dictation.stateRef.current.recording?.phase;

      // Space ends a recording wherever the focus is, so that a dictation started from
      // the keyboard can be sent without looking for the field.
      if (matchesKey(event, 'dictation') && phase === 'recording') {
        act(() => dictation.stopRecording(), true);
        event.preventDefault();
        event.stopImmediatePropagation();
        return;
      }
      if (isTextInput(event.target) || event.ctrlKey) return;

      const code = event.code;
      if ((matchesKey(event, 'previousThread') || matchesKey(event, 'nextThread')) && session !== undefined) {
        if (orderThreads(session).length >= 2 && !insideControl(event.target, true) && !menuOpen()) {
          act(() => tabs.selectAdjacentThread(matchesKey(event, 'nextThread') ? 1 : -1), false);
        }
      } else if ((matchesKey(event, 'fontDecrease') || matchesKey(event, 'fontIncrease')) && mode === 'command') {
        act(() => updateSetting('fontSize', steppedFontSize(settings.fontSize, matchesKey(event, 'fontIncrease') ? 1 : -1)), true);
      } else if (matchesKey(event, 'reject') && awaiting !== undefined && session && threadId !== undefined) {
        act(() => outbox.answerPermission(session.id, threadId, awaiting, 'reject'), true);
      } else if (matchesKey(event, 'reject') && thread?.can_stop === true && session && threadId !== undefined) {
        // Repeats reach the server's one-in-flight rule, which refuses them.
        act(() => core.sendClientMessage({ type: 'session.stop', id: newId(), session_id: session.id, thread_id: threadId }), false);
      } else if (matchesKey(event, 'reject') && (phase === 'requesting_microphone' || phase === 'recording')) {
        act(() => dictation.cancelRecording(), false);
      } else if (matchesKey(event, 'dictation') && mode === 'command' && (phase === 'recording' || onMain)) {
        // While the microphone is being asked for, Space is taken and does nothing.
        act(() => {
          if (phase === 'requesting_microphone') return;
          if (phase === 'recording') dictation.stopRecording();
          else dictation.startRecording();
        }, true);
      } else if (matchesKey(event, 'continue') && mode === 'command' && onMain && session.can_continue === true) {
        act(() => core.sendClientMessage({ type: 'session.resume', id: newId(), session_id: session.id }), true);
      } else if ((event.key === '/' || matchesKey(event, 'textMode')) && mode === 'command' && onMain && dialogOpen()) {
        act(() => undefined, true);
      } else if (event.key === '/' && onMain && outboxEntryOf(outbox.outboxRef.current, session.id) === undefined) {
        act(() => {
          const draft = state.drafts.get(session.id) ?? EMPTY_DRAFT;
          core.dispatch({ type: 'update-draft', sessionId: session.id, draft: `${draft.text}/` });
          setInputMode('text');
        }, true);
      } else if (matchesKey(event, 'textMode') && mode === 'command' && onMain) {
        act(() => setInputMode('text'), true);
      } else if (mode !== 'command') {
        return;
      } else if (matchesKey(event, 'fullscreen') && fullscreenSupported()) {
        act(() => void toggleFullscreen().catch(() => undefined), true);
      } else if (matchesKey(event, 'approval') && session !== undefined) {
        const current = pendingCommandValue(session, 'approval') ?? session.approval_mode;
        act(() => queue(current === 'manual' ? '/approval auto' : '/approval manual'), false);
      } else if (matchesKey(event, 'newSession') && connected) {
        act(() => tabs.selectNewSession(), true);
      } else if (
        (matchesKey(event, 'previousSession') || matchesKey(event, 'nextSession')) &&
        !insideControl(event.target, false) &&
        !inSidewaysScroller(arrowsPlace(event.target))
      ) {
        act(() => {
          const target = adjacentTab(state.openSessionIds, state.activeId, matchesKey(event, 'nextSession') ? 1 : -1);
          if (target === NEW_SESSION) tabs.selectNewSession();
          else tabs.selectSession(target);
        }, false);
      } else if ((matchesKey(event, 'diffAbove') || matchesKey(event, 'diffBelow')) && diffControls.current !== null) {
        const controls = diffControls.current;
        act(() => (matchesKey(event, 'diffAbove') ? controls.above() : controls.below()), false);
      } else if (code in sessionIndexes) {
        act(() => {
          const target = state.openSessionIds[sessionIndexes[code]!];
          if (target === undefined) tabs.selectNewSession();
          else tabs.selectSession(target);
        }, false);
      } else if (matchesKey(event, 'allow') && awaiting !== undefined && session && threadId !== undefined) {
        act(() => outbox.answerPermission(session.id, threadId, awaiting, 'allow'), true);
      }

      if (acted) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('pointerdown', onPointerDown, { capture: true, passive: true });
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('pointerdown', onPointerDown, true);
    };
  }, []);
}
