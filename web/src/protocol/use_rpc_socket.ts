import { useCallback, useEffect, useRef, useState } from 'react';
import type { ClientMessage, ServerNotification } from './rpc_messages';
import { DISCONNECTED, RpcSocket, type ConnectionState, type OpenSocket } from './rpc_socket';

export type RpcConnection = {
  request: (message: ClientMessage & { id: string }) => Promise<unknown>;
  send: (message: ClientMessage) => void;
  /** Whether the connection is open now; `state` is what the page last drew. */
  isOpen: () => boolean;
  state: ConnectionState;
};

/**
 * Gives the page its one connection. The socket lives in an effect so that
 * React's strict mode, which mounts, unmounts and mounts again, ends with exactly
 * one live socket; the closed one stays closed for good.
 */
export function useRpcSocket(
  onMessage: (message: ServerNotification) => void,
  onError: (text: string) => void,
  openSocket?: OpenSocket,
): RpcConnection {
  const [state, setState] = useState<ConnectionState>(DISCONNECTED);
  const socketRef = useRef<RpcSocket | undefined>(undefined);
  const onMessageRef = useRef(onMessage);
  const onErrorRef = useRef(onError);
  onMessageRef.current = onMessage;
  onErrorRef.current = onError;

  useEffect(() => {
    const socket = new RpcSocket(
      (message) => onMessageRef.current(message),
      setState,
      (text) => onErrorRef.current(text),
      undefined,
      openSocket,
    );
    socketRef.current = socket;
    socket.connect();
    return () => {
      socket.close();
      if (socketRef.current === socket) {
        socketRef.current = undefined;
      }
    };
    // One connection per mount: a new opener on a later render must not reconnect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const request = useCallback((message: ClientMessage & { id: string }) => {
    const socket = socketRef.current;
    return socket ? socket.request(message) : Promise.reject(new Error('Server disconnected'));
  }, []);

  const send = useCallback((message: ClientMessage) => {
    const socket = socketRef.current;
    if (!socket) {
      throw new Error('Server disconnected');
    }
    socket.send(message);
  }, []);

  const isOpen = useCallback(() => socketRef.current?.isOpen() ?? false, []);

  return { request, send, isOpen, state };
}
