import { useCallback, useMemo, useRef, type RefObject } from 'react';
import { createClientMessageSender } from '../protocol/client_sender';
import type { ClientMessage, ServerNotification } from '../protocol/rpc_messages';
import type { OpenSocket } from '../protocol/rpc_socket';
import { useRpcSocket, type RpcConnection } from '../protocol/use_rpc_socket';
import { appReducer, type AppAction, type ClientState } from '../state/client_state';
import { restoreClientState } from '../state/stored_state';
import { useLatestState } from '../state/use_latest_state';
import { INITIAL_SHELL_STATE, shellReducer, type ShellAction, type ShellState } from './shell_state';

/**
 * The parts of the shell its concerns work with: both states with their mirrors, the
 * connection and the send discipline. Each concern takes only the parts it uses.
 */
export type ShellCore = {
  state: ClientState;
  stateRef: RefObject<ClientState>;
  dispatch: (action: AppAction) => void;
  /** Applies the action at once and draws it with the next frame (the server's patches). */
  dispatchInFrame: (action: AppAction) => void;
  /**
   * Applies the action at once and draws it at once without the patches that wait for
   * the next frame (a key's change of the draft). Only for actions that do not depend on
   * those patches.
   */
  dispatchAlone: (action: AppAction) => void;
  shell: ShellState;
  shellRef: RefObject<ShellState>;
  updateShell: (action: ShellAction) => void;
  connection: RpcConnection;
  connectedRef: RefObject<boolean>;
  sendClientMessage: (message: ClientMessage) => boolean;
  /**
   * Numbers the loads of the recent-sessions list: a reply whose number is no longer
   * current is ignored, so a deletion notice or leaving the page drops a load.
   */
  listLoad: RefObject<number>;
  /** Set by the notification handler once it exists; the connection calls through it. */
  notificationHandler: RefObject<(message: ServerNotification) => void>;
};

export function useShellCore(openSocket: OpenSocket | undefined): ShellCore {
  const [state, updateState, stateRef, updateStateInFrame, updateStateAlone] = useLatestState(() => restoreClientState());
  const dispatch = useCallback((action: AppAction) => updateState((current) => appReducer(current, action)), [updateState]);
  const dispatchInFrame = useCallback(
    (action: AppAction) => updateStateInFrame((current) => appReducer(current, action)),
    [updateStateInFrame],
  );
  const dispatchAlone = useCallback(
    (action: AppAction) => updateStateAlone((current) => appReducer(current, action)),
    [updateStateAlone],
  );
  const [shell, updateShellState, shellRef] = useLatestState(() => INITIAL_SHELL_STATE);
  const updateShell = useCallback(
    (action: ShellAction) => updateShellState((current) => shellReducer(current, action)),
    [updateShellState],
  );

  const listLoad = useRef(0);
  const notificationHandler = useRef<(message: ServerNotification) => void>(() => undefined);
  const connection = useRpcSocket(
    (message) => notificationHandler.current(message),
    (text) => updateShell({ type: 'connection-error', text }),
    openSocket,
  );
  const connectedRef = useRef(connection.state.connected);
  connectedRef.current = connection.state.connected;

  // The socket itself is asked, not the state the page last drew: a message sent in the
  // moment the socket closes, before the page has redrawn, is refused like any other
  // sent while disconnected instead of failing with "Server disconnected".
  const { isOpen } = connection;
  const sendClientMessage = useMemo(
    () =>
      createClientMessageSender({
        connection: () => ({ connected: isOpen(), connecting: false }),
        send: connection.send,
        request: connection.request,
        pendingControls: () => shellRef.current.pendingControls,
        setPendingControls: (update) => updateShell({ type: 'pending-controls', update }),
        setCommandNotice: (sessionId, text) => updateShell({ type: 'command-notice', sessionId, text }),
        setPageError: (text) => updateShell({ type: 'page-error', text }),
      }),
    [isOpen, connection.send, connection.request, shellRef, updateShell],
  );

  return {
    state,
    stateRef,
    dispatch,
    dispatchInFrame,
    dispatchAlone,
    shell,
    shellRef,
    updateShell,
    connection,
    connectedRef,
    sendClientMessage,
    listLoad,
    notificationHandler,
  };
}
