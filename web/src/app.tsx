import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type CSSProperties, type RefObject } from 'react';
import { dictationPending, type DictationState } from './dictation/dictation_state';
import type { DiffControls } from './diff_view/diff_view';
import { WrapCodeContext } from './diff_view/wrap_code_context';
import { NewSessionPage } from './new_session/new_session_page';
import { useNewSessionActions } from './new_session/use_new_session_actions';
import { newId } from './protocol/new_id';
import type { ClientMessage } from './protocol/rpc_messages';
import type { OpenSocket } from './protocol/rpc_socket';
import { outboxEntryOf } from './outbox/outbox';
import { installFocusHandling } from './shell/focus_handling';
import { useAttention } from './attention/use_attention';
import { useImageDrop } from './shell/use_image_drop';
import { useDictation } from './shell/use_dictation';
import { usePromptOutbox, type DictationSettled } from './shell/use_outbox';
import { useAudioPreparation } from './shell/use_audio_preparation';
import { LazySessionViews, preloadSessionViewsAfterFirstView } from './shell/lazy_session_views';
import { useInputMode } from './shell/use_input_mode';
import { useKeyCommands } from './shell/use_key_commands';
import { useLostPrompts } from './shell/use_lost_prompts';
import { useUnsavedSessions } from './shell/use_unsaved_sessions';
import { usePageStyle } from './shell/use_page_style';
import { useServerNotifications } from './shell/use_server_notifications';
import { useSessionTabs } from './shell/use_session_tabs';
import { useShellCore } from './shell/use_shell_core';
import { activeViewKey, openViewKeys, threadViewKey } from './shell/view_keys';
import type { InputMode } from './slots/composer_slot';
import { SettingsPanelSlot } from './slots/settings_panel_slot';
import { threadOf } from './documents/session_questions';
import { NEW_SESSION, findSession, selectedThread } from './state/client_state';
import { saveTabs } from './state/stored_state';
import type { TabView } from './state/tab_status';
import { useSettings } from './store/use_settings';
import { TabBar } from './tabs/tab_bar';
import { ToolDetailsContext } from './tool_cards/tool_details_context';
import { useScrollFollower } from './transcript/use_scroll_follower';

type AppProps = {
  /** Tests hand in their own socket; the page uses the browser's WebSocket. */
  openSocket?: OpenSocket;
};

/**
 * The root of the page: it owns the connection, the tabs with their documents and
 * the settings, and lays out the tab bar, the New-session page and the active tab.
 * Each concern lives in its own hook under shell/.
 */
export function App({ openSocket }: AppProps = {}) {
  const [settings, updateSetting] = useSettings();
  // Each concern is handed only the parts of the shell it works with.
  const { state, stateRef, dispatch, dispatchInFrame, dispatchAlone, shell, shellRef, updateShell, connection, connectedRef, sendClientMessage, listLoad, notificationHandler } =
    useShellCore(openSocket);
  const tabs = useSessionTabs({ stateRef, dispatch, updateShell, sendClientMessage, connection });
  const attention = useAttention({ state, stateRef }, tabs, settings);
  useServerNotifications(
    { stateRef, shellRef, dispatch, dispatchInFrame, updateShell, connection, notificationHandler, listLoad },
    tabs,
    attention.checkAttention,
  );
  const newSession = useNewSessionActions(
    { state, stateRef, shell, shellRef, dispatch, updateShell, connection, connectedRef, listLoad },
    tabs,
  );
  const { colorMode, palette } = usePageStyle(settings);
  const { setInputMode: setMode, promptRef } = useInputMode({ shell, updateShell });
  const dictationSettled = useRef<DictationSettled>(() => undefined);
  const onDictationSettled = useCallback<DictationSettled>((...args) => dictationSettled.current(...args), []);
  // The outbox comes first and dictation builds on it; it reads the dictation's state
  // through this reference once dictation exists.
  const dictationState = useRef<RefObject<DictationState> | null>(null);
  const dictationBusy = useCallback(
    (sessionId: string) => dictationState.current !== null && dictationPending(dictationState.current.current, sessionId),
    [],
  );
  const outbox = usePromptOutbox(
    { state, stateRef, dispatch, updateShell, connection },
    () => {
      promptRef.current?.blur();
      setMode('command');
    },
    onDictationSettled,
    dictationBusy,
  );
  const dictation = useDictation({ core: { state, stateRef, dispatch, connection }, outbox, settings, settled: dictationSettled });
  const lostPrompts = useLostPrompts({ state, stateRef, dispatch, connection }, outbox);
  useUnsavedSessions({ state, stateRef, dispatch, updateShell, connection }, outbox);
  dictationState.current = dictation.stateRef;
  // Starting to type ends a recording in progress, which is then transcribed. While a
  // prompt of the active session is being delivered its draft is locked: text mode would
  // leave the page with a disabled field and nothing focused, so it is refused.
  const { stopRecording } = dictation;
  const { outboxRef } = outbox;
  const setInputMode = useCallback(
    (mode: InputMode) => {
      if (mode === 'text') {
        if (outboxEntryOf(outboxRef.current, stateRef.current.activeId) !== undefined) return;
        stopRecording();
      }
      setMode(mode);
    },
    [stopRecording, setMode, stateRef, outboxRef],
  );
  useImageDrop({ stateRef }, outbox.addImages);
  const connected = connection.state.connected;

  useEffect(() => installFocusHandling(), []);
  // The session views load once the first view stands, before any tab needs them.
  useEffect(() => preloadSessionViewsAfterFirstView(), []);
  useAudioPreparation(settings.notificationSound);

  // The tabs are remembered for the next visit whenever they or their threads change.
  const { activeId, openSessionIds, selectedThreadIds, directories, heldMessages } = state;
  useEffect(() => {
    saveTabs({ activeId, openSessionIds, selectedThreadIds, directories, heldMessages });
  }, [activeId, openSessionIds, selectedThreadIds, directories, heldMessages]);

  const onNewSessionPage = state.activeId === NEW_SESSION;
  const activeSession = onNewSessionPage ? undefined : findSession(state, state.activeId);
  const shownThreadId = activeSession ? selectedThread(state, activeSession) : undefined;

  // A tab's transcript is created the first time it shows with its document.
  const shownSessionId = activeSession?.id;
  useEffect(() => {
    if (shownSessionId !== undefined) dispatch({ type: 'mount-session', sessionId: shownSessionId });
  }, [shownSessionId, shownThreadId, dispatch]);

  const viewKey = activeViewKey(state);
  const viewKeysText = JSON.stringify(openViewKeys(state));
  const viewKeys = useMemo(() => JSON.parse(viewKeysText) as string[], [viewKeysText]);
  const follower = useScrollFollower({
    activeId: viewKey,
    openSessionIds: viewKeys,
    sessionBarHeight: shell.sessionBarHeight,
    events: shownThreadId === undefined ? undefined : threadOf(activeSession, shownThreadId)?.messages,
    newSessionOpen: onNewSessionPage,
  });

  // A transcript mounted with messages already in it only reaches its full height over
  // several frames: it stays hidden until it stands at its end.
  const { beginPositioning } = follower;
  const mountedBefore = useRef<ReadonlySet<string>>(new Set());
  useLayoutEffect(() => {
    for (const sessionId of state.mountedSessionIds) {
      if (mountedBefore.current.has(sessionId)) continue;
      const session = findSession(state, sessionId);
      if (session === undefined) continue;
      const threadId = selectedThread(state, session);
      if ((threadOf(session, threadId)?.messages.length ?? 0) > 0) beginPositioning(threadViewKey(sessionId, threadId));
    }
    mountedBefore.current = state.mountedSessionIds;
  }, [state, beginPositioning]);

  // Held for the key commands that reveal the diff lines of the card waiting for approval.
  const diffControls = useRef<DiffControls | null>(null);
  useKeyCommands({ core: { stateRef, shellRef, connectedRef, dispatch, sendClientMessage }, tabs, outbox, dictation, settings, updateSetting, setInputMode, diffControls });

  const tabViews: TabView[] = state.openSessionIds.map((id) => ({
    id,
    session: findSession(state, id),
    error: shell.subscriptionErrors.get(id),
  }));
  const pageErrorLine =
    shell.connectionError ||
    shell.pageError ||
    shell.listErrors ||
    (connected ? '' : connection.state.connecting ? 'Connecting to server' : 'Server disconnected');

  const shellStyle = {
    '--session-bar-height': `${onNewSessionPage ? 0 : shell.sessionBarHeight}px`,
  } as CSSProperties;

  return (
    <div
      className={`app-shell mode-${shell.inputMode}`}
      data-color-mode={colorMode}
      data-color-scheme={palette.id}
      data-connected={connected}
      data-connecting={connection.state.connecting}
      data-content-width={settings.contentWidth}
      data-follow-tail={follower.followingTail}
      data-wrap-code={settings.wrapCode}
      style={shellStyle}
    >
      <TabBar
        activeId={state.activeId}
        canCreate={connected}
        tabs={tabViews}
        selectedThreadIds={state.selectedThreadIds}
        threadMenuPreview={shell.threadMenuPreview}
        settingsPanel={<SettingsPanelSlot settings={settings} updateSetting={updateSetting} palette={palette} colorMode={colorMode} />}
        onSelect={tabs.selectSession}
        onNewSelect={tabs.selectNewSession}
        onClose={(sessionId) => tabs.closeSession(sessionId, false)}
        onRename={tabs.renameSession}
        onReorder={(sessionIds) => dispatch({ type: 'reorder-sessions', sessionIds })}
        onSelectThread={tabs.selectThread}
      />
      <ToolDetailsContext.Provider value={settings.toolDetails}>
        <WrapCodeContext.Provider value={settings.wrapCode}>
          <main
            className={`app-main${follower.positioningSessionId !== null && follower.positioningSessionId === viewKey ? ' session-positioning' : ''}`}
            style={onNewSessionPage ? { paddingBottom: '16px' } : undefined}
          >
            {onNewSessionPage && (
              <NewSessionPage
                agentId={settings.defaultAgentId}
                agents={shell.agents}
                connected={connected}
                defaultCwd={shell.defaultCwd}
                deletingSessionKeys={shell.deletingSessions}
                error={pageErrorLine}
                listedSessions={shell.listedSessions}
                sessionListStatus={shell.listStatus}
                openSessionIds={state.openSessionIds}
                rememberedCwd={settings.workingDirectory}
                requestPending={shell.pendingCreations.size > 0}
                onAgentChange={(id) => updateSetting('defaultAgentId', id)}
                onWorkingDirectoryChange={(text) => updateSetting('workingDirectory', text)}
                onCreate={newSession.onCreate}
                onResume={newSession.onResume}
                onDelete={newSession.onDelete}
              />
            )}
            {/* With no tab open they draw nothing: the New-session page then does not
                ask for their module, which is preloaded once the first view stands. */}
            {(!onNewSessionPage || state.openSessionIds.length > 0) && (
              <Suspense fallback={null}>
                <LazySessionViews
                  core={{ state, shell, dispatchAlone, updateShell, connection, sendClientMessage }}
                  outbox={outbox}
                  lostPrompts={lostPrompts}
                  dictation={dictation}
                  palette={palette}
                  promptRef={promptRef}
                  onInputModeChange={setInputMode}
                  sessionCommand={(message: ClientMessage) => sendClientMessage({ id: newId(), ...message })}
                  followingTail={follower.followingTail}
                  onScrollToBottom={() => follower.scrollToBottom(true)}
                  onDiffControls={(controls) => {
                    diffControls.current = controls;
                  }}
                />
              </Suspense>
            )}
          </main>
        </WrapCodeContext.Provider>
      </ToolDetailsContext.Provider>
    </div>
  );
}
