import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { agentDisplayName } from './controls/agent_names';
import { applySessionPatch } from './documents/session_patch';
import { NewSessionPage, type AgentOption } from './new_session/new_session_page';
import { parseSessionList, type ListedSession, type SessionListStatus } from './new_session/recent_sessions';
import { createClientMessageSender } from './protocol/client_sender';
import { newId } from './protocol/new_id';
import type { ClientMessage, ServerNotification } from './protocol/rpc_messages';
import type { OpenSocket } from './protocol/rpc_socket';
import { useRpcSocket } from './protocol/use_rpc_socket';
import { applyPageStyle, effectiveColorMode, fontStyle, useSystemColorMode } from './shell/page_style';
import { installFocusHandling } from './shell/focus_handling';
import { ComposerSlot, type InputMode } from './slots/composer_slot';
import { SettingsPanelSlot } from './slots/settings_panel_slot';
import { TranscriptSlot } from './slots/transcript_slot';
import { EMPTY_DRAFT, NEW_SESSION, appReducer, findSession, selectedThread, type AppAction } from './state/client_state';
import { restoreClientState, saveTabs } from './state/stored_state';
import type { TabView } from './state/tab_status';
import type { ThreadMenuPreview } from './state/thread_order';
import { useLatestState } from './state/use_latest_state';
import { useSettings } from './store/use_settings';
import { TabBar } from './tabs/tab_bar';

const DEFAULT_SESSION_BAR_HEIGHT = 82;

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function withEntry<V>(map: ReadonlyMap<string, V>, key: string, value: V | undefined): ReadonlyMap<string, V> {
  if (value === undefined ? !map.has(key) : map.get(key) === value) return map;
  const next = new Map(map);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
}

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

type AppProps = {
  /** Tests hand in their own socket; the page uses the browser's WebSocket. */
  openSocket?: OpenSocket;
};

/**
 * The root of the page: it owns the connection, the tabs with their documents and
 * the settings, follows the server's notifications and lays out the tab bar, the
 * New-session page and the active tab.
 */
export function App({ openSocket }: AppProps = {}) {
  const [settings, updateSetting] = useSettings();
  const [state, update, stateRef] = useLatestState(() => restoreClientState());
  const dispatch = useCallback((action: AppAction) => update((current) => appReducer(current, action)), [update]);

  const [connectionError, setConnectionError] = useState('');
  const [pageError, setPageError] = useState('');
  const [subscriptionErrors, setSubscriptionErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const [commandNotices, setCommandNotices] = useState<ReadonlyMap<string, string>>(new Map());
  const [pendingControls, setPendingControls, pendingControlsRef] = useLatestState<ReadonlySet<string>>(() => new Set());
  const [pendingCreations, setPendingCreations, pendingCreationsRef] = useLatestState<ReadonlySet<string>>(() => new Set());
  const [deletingSessions, setDeletingSessions] = useState<ReadonlySet<string>>(new Set());
  const [agents, setAgents] = useState<AgentOption[]>([]);
  const [defaultCwd, setDefaultCwd] = useState('');
  const [listedSessions, setListedSessions] = useState<ListedSession[]>([]);
  const [listStatus, setListStatus] = useState<SessionListStatus>('unloaded');
  const [listErrors, setListErrors] = useState('');
  const [inputMode, setInputModeState] = useState<InputMode>('command');
  const [threadMenuPreview] = useState<ThreadMenuPreview | undefined>(undefined);
  const [sessionBarHeight, setSessionBarHeight] = useState(DEFAULT_SESSION_BAR_HEIGHT);
  const [followTail, setFollowTail] = useState(true);
  const systemColorMode = useSystemColorMode();
  // Each load of the recent sessions gets a number; a reply whose number is stale is ignored.
  const listLoad = useRef(0);

  const closeSession = useRef<(sessionId: string, ended: boolean) => void>(() => undefined);

  const onMessage = useCallback(
    (message: ServerNotification) => {
      const sessionId = message.params.session_id;
      if (message.method !== 'session.patch') {
        listLoad.current += 1;
        setDeletingSessions((current) => {
          const next = new Set(current);
          if (message.method === 'session.deleting') next.add(sessionId);
          else next.delete(sessionId);
          return next;
        });
        if (message.method === 'session.deleted') {
          closeSession.current(sessionId, true);
          setListedSessions((current) => current.filter((entry) => entry.session_id !== sessionId));
        } else if (message.method === 'session.delete_failed') {
          setPageError(message.params.error);
        } else {
          setPageError('');
        }
        return;
      }
      const current = stateRef.current;
      if (!current.openSessionIds.includes(sessionId)) return;
      const previous = findSession(current, sessionId);
      // A patch that cannot be applied throws, and the connection closes and starts afresh.
      const record = applySessionPatch(previous, message.params);
      if (record === null) {
        closeSession.current(sessionId, true);
        setListedSessions((entries) => entries.filter((entry) => entry.session_id !== sessionId));
        return;
      }
      setSubscriptionErrors((errors) => withEntry(errors, sessionId, undefined));
      dispatch({ type: 'upsert-session', session: record });
      if (record.title !== previous?.title && typeof record.title === 'string') {
        const title = record.title;
        setListedSessions((entries) =>
          entries.some((entry) => entry.session_id === sessionId)
            ? entries.map((entry) => (entry.session_id === sessionId ? { ...entry, title } : entry))
            : entries,
        );
      }
    },
    [dispatch, stateRef],
  );

  const connection = useRpcSocket(onMessage, setConnectionError, openSocket);
  const connected = connection.state.connected;
  const connectedRef = useRef(connected);
  connectedRef.current = connected;

  const sendClientMessage = useMemo(
    () =>
      createClientMessageSender({
        connection: () => ({ connected: connectedRef.current, connecting: false }),
        send: connection.send,
        request: connection.request,
        pendingControls: () => pendingControlsRef.current,
        setPendingControls,
        setCommandNotice: (sessionId, text) => setCommandNotices((notices) => withEntry(notices, sessionId, text)),
        setPageError,
      }),
    [connection.send, connection.request, pendingControlsRef, setPendingControls],
  );

  const subscribeSession = useCallback(
    (sessionId: string) => {
      connection.request({ type: 'session.subscribe', id: newId(), session_id: sessionId }).then(
        () => {
          if (stateRef.current.openSessionIds.includes(sessionId)) return;
          try {
            connection.send({ type: 'session.unsubscribe', session_id: sessionId });
          } catch {
            // The connection is gone, and with it the subscription.
          }
        },
        (error: unknown) => {
          if (!stateRef.current.openSessionIds.includes(sessionId)) return;
          setSubscriptionErrors((errors) => withEntry(errors, sessionId, errorMessage(error)));
        },
      );
    },
    [connection.request, connection.send, stateRef],
  );

  closeSession.current = (sessionId: string, ended: boolean) => {
    if (!stateRef.current.openSessionIds.includes(sessionId)) return;
    dispatch({ type: 'close-tab', sessionId });
    if (!ended) sendClientMessage({ type: 'session.unsubscribe', session_id: sessionId });
    setSubscriptionErrors((errors) => withEntry(errors, sessionId, undefined));
    setCommandNotices((notices) => withEntry(notices, sessionId, undefined));
  };

  // Following the connection: a lost one forgets the deletions (the server announces
  // them again), a new one subscribes every tab and asks for the agents and directory.
  useEffect(() => {
    if (!connected) {
      setDeletingSessions(new Set());
      return;
    }
    setConnectionError('');
    for (const sessionId of stateRef.current.openSessionIds) subscribeSession(sessionId);
    connection.request({ type: 'get_agents', id: newId() }).then(
      (result) => {
        const ids = Array.isArray(result) ? result.filter((id): id is string => typeof id === 'string') : [];
        setAgents(ids.map((id) => ({ id, name: agentDisplayName(id) })));
      },
      (error: unknown) => setPageError(String(error)),
    );
    connection.request({ type: 'get_cwd', id: newId() }).then(
      (result) => {
        if (typeof result === 'string') setDefaultCwd(result);
      },
      (error: unknown) => setPageError(String(error)),
    );
    // Runs once per connection; the callbacks it uses are stable.
  }, [connected]);

  // The recent-sessions list loads whenever the page shows while connected with no
  // deletion under way; leaving, a lost connection or a deletion notice drops the reply.
  const onNewSessionPage = state.activeId === NEW_SESSION;
  const deletionUnderWay = deletingSessions.size > 0;
  useEffect(() => {
    if (!onNewSessionPage || !connected || deletionUnderWay) return;
    listLoad.current += 1;
    const load = listLoad.current;
    setListStatus('loading');
    connection.request({ type: 'get_sessions', id: newId() }).then(
      (result) => {
        if (load !== listLoad.current) return;
        const list = parseSessionList(result);
        setListedSessions(list.sessions);
        setListErrors(list.errors);
        setListStatus('loaded');
      },
      (error: unknown) => {
        if (load !== listLoad.current) return;
        setListErrors(errorMessage(error));
        setListStatus('loaded');
      },
    );
    return () => {
      if (listLoad.current === load) listLoad.current += 1;
    };
  }, [onNewSessionPage, connected, deletionUnderWay, connection.request]);

  // The tabs are remembered for the next visit whenever they or their threads change.
  useEffect(() => {
    saveTabs(state);
  }, [state.activeId, state.openSessionIds, state.selectedThreadIds]);

  useEffect(() => installFocusHandling(), []);

  const colorMode = effectiveColorMode(settings, systemColorMode);
  const fonts = fontStyle(settings);
  useLayoutEffect(() => {
    applyPageStyle(document.documentElement, fonts, colorMode);
  }, [fonts.bodyFont, fonts.monoFont, fonts.uiFontSize, fonts.monoFontSize, colorMode]);

  useLayoutEffect(() => {
    document.documentElement.dataset.inputMode = inputMode;
  }, [inputMode]);

  const activeSession = onNewSessionPage ? undefined : findSession(state, state.activeId);
  const shownThreadId = activeSession ? selectedThread(state, activeSession) : undefined;

  // A tab's transcript is created the first time it shows with its document.
  useEffect(() => {
    if (activeSession !== undefined) dispatch({ type: 'mount-session', sessionId: activeSession.id });
  }, [activeSession?.id, shownThreadId, activeSession !== undefined]);

  const setInputMode = useCallback((mode: InputMode) => setInputModeState(mode), []);

  const onSelect = (sessionId: string) => {
    setInputMode('command');
    // Until the transcript reports its own scroll position, showing a tab follows its end.
    setFollowTail(true);
    if (findSession(stateRef.current, sessionId) !== undefined) dispatch({ type: 'mount-session', sessionId });
    dispatch({ type: 'select-session', sessionId });
  };
  const onNewSelect = () => {
    setInputMode('command');
    setFollowTail(false);
    dispatch({ type: 'select-session', sessionId: NEW_SESSION });
    setPageError('');
  };
  const onSelectThread = (sessionId: string, threadId: string) => {
    setInputMode('command');
    dispatch({ type: 'select-thread', sessionId, threadId });
  };
  const onRename = (sessionId: string, title: string) => {
    sendClientMessage({ type: 'session.queue_message', id: newId(), session_id: sessionId, text: `/rename ${title}`, images: [] });
  };

  const onCreate = (agentId: string, cwd: string) => {
    if (!connectedRef.current || pendingCreationsRef.current.size > 0) return;
    setPageError('');
    const id = newId();
    setPendingCreations((current) => new Set(current).add(id));
    const settle = () =>
      setPendingCreations((current) => {
        const next = new Set(current);
        next.delete(id);
        return next;
      });
    connection.request({ type: 'create_session', id, agent_id: agentId, cwd }).then(
      (result) => {
        settle();
        const sessionId = (result as { session_id?: unknown } | null)?.session_id;
        if (typeof sessionId !== 'string' || sessionId === '') {
          setPageError('The server did not name the new session.');
          return;
        }
        dispatch({ type: 'open-session', sessionId });
      },
      (error: unknown) => {
        settle();
        setPageError(errorMessage(error));
      },
    );
  };

  const onResume = (entry: ListedSession) => {
    if (!connectedRef.current || pendingCreationsRef.current.size > 0) return;
    if (stateRef.current.openSessionIds.includes(entry.session_id)) {
      onSelect(entry.session_id);
      return;
    }
    dispatch({ type: 'open-session', sessionId: entry.session_id });
    subscribeSession(entry.session_id);
  };

  const onDelete = (entry: ListedSession) => {
    if (!entry.can_delete) return;
    const label = entry.title !== null && entry.title !== '' ? entry.title : entry.session_id;
    if (!window.confirm(`Permanently delete ${label}?`)) return;
    setPageError('');
    try {
      connection.send({ type: 'delete_session', session_id: entry.session_id });
    } catch {
      setPageError('Server disconnected');
    }
  };

  const sessionCommand = (message: ClientMessage) => sendClientMessage({ id: newId(), ...message });

  const tabs: TabView[] = state.openSessionIds.map((id) => ({
    id,
    session: findSession(state, id),
    error: subscriptionErrors.get(id),
  }));
  const anyDocument = state.sessions.length > 0;
  const connectionStatus = !connected && anyDocument ? 'Server disconnected' : undefined;
  const pageErrorLine =
    connectionError ||
    pageError ||
    listErrors ||
    (connected ? '' : connection.state.connecting ? 'Connecting to server' : 'Server disconnected');

  const shellStyle = {
    '--session-bar-height': `${onNewSessionPage ? 0 : sessionBarHeight}px`,
  } as CSSProperties;

  return (
    <div
      className={`app-shell mode-${inputMode}`}
      data-color-mode={colorMode}
      data-color-scheme={settings.colorScheme}
      data-connected={connected}
      data-connecting={connection.state.connecting}
      data-content-width={settings.contentWidth}
      data-follow-tail={followTail}
      data-wrap-code={settings.wrapCode}
      style={shellStyle}
    >
      <TabBar
        activeId={state.activeId}
        canCreate={connected}
        tabs={tabs}
        selectedThreadIds={state.selectedThreadIds}
        threadMenuPreview={threadMenuPreview}
        settingsPanel={<SettingsPanelSlot />}
        onSelect={onSelect}
        onNewSelect={onNewSelect}
        onClose={(sessionId) => closeSession.current(sessionId, false)}
        onRename={onRename}
        onReorder={(sessionIds) => dispatch({ type: 'reorder-sessions', sessionIds })}
        onSelectThread={onSelectThread}
      />
      <main className="app-main" style={onNewSessionPage ? { paddingBottom: '16px' } : undefined}>
        {onNewSessionPage && (
          <NewSessionPage
            agentId={settings.defaultAgentId}
            agents={agents}
            connected={connected}
            defaultCwd={defaultCwd}
            deletingSessionKeys={deletingSessions}
            error={pageErrorLine}
            listedSessions={listedSessions}
            sessionListStatus={listStatus}
            openSessionIds={state.openSessionIds}
            rememberedCwd={settings.workingDirectory}
            requestPending={pendingCreations.size > 0}
            onAgentChange={(id) => updateSetting('defaultAgentId', id)}
            onWorkingDirectoryChange={(text) => updateSetting('workingDirectory', text)}
            onCreate={onCreate}
            onResume={onResume}
            onDelete={onDelete}
          />
        )}
        {state.openSessionIds.map((sessionId) => {
          const session = findSession(state, sessionId);
          if (session === undefined || !state.mountedSessionIds.has(sessionId)) return null;
          const threadId = selectedThread(state, session);
          const visible = !onNewSessionPage && sessionId === state.activeId;
          return (
            <TranscriptSlot
              key={JSON.stringify([sessionId, threadId])}
              session={session}
              threadId={threadId}
              visible={visible}
              notice={subscriptionErrors.get(sessionId) ?? commandNotices.get(sessionId)}
              connectionError={connectionError}
              connectionStatus={connectionStatus}
              deferredDecision={state.deferredPermissionDecisions.get(sessionId)}
              pendingControls={pendingControls}
              pendingPermissionId={visible ? firstApprovalId(session.threads[threadId]?.messages ?? []) : undefined}
              onStop={() => sessionCommand({ type: 'session.stop', session_id: sessionId, thread_id: threadId })}
              onContinue={() => sessionCommand({ type: 'session.resume', session_id: sessionId })}
              onRelaunch={() => sessionCommand({ type: 'session.relaunch', session_id: sessionId })}
              onRemoveQueued={(queueId) =>
                sendClientMessage({ type: 'session.unqueue_message', session_id: sessionId, queue_id: queueId })
              }
              onReadFile={async (path) => {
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
              }}
            />
          );
        })}
        {!onNewSessionPage && activeSession === undefined && (
          <p className="connection-status session-placeholder">
            {subscriptionErrors.get(state.activeId) ?? (connected ? 'Loading session' : 'Server disconnected')}
          </p>
        )}
        {activeSession !== undefined && !followTail && (
          <button
            type="button"
            className="scroll-to-bottom"
            aria-label="Scroll to bottom"
            title="Scroll to bottom"
            tabIndex={-1}
            onClick={() => setFollowTail(true)}
          >
            Scroll to bottom
          </button>
        )}
        {activeSession !== undefined && shownThreadId !== undefined && (
          <ComposerSlot
            session={activeSession}
            threadId={shownThreadId}
            readOnly={shownThreadId !== activeSession.main_thread_id}
            draft={state.drafts.get(activeSession.id) ?? EMPTY_DRAFT}
            inputMode={inputMode}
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
            onInputModeChange={setInputMode}
            onHeightChange={setSessionBarHeight}
          />
        )}
      </main>
    </div>
  );
}
