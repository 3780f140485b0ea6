import { FrameReader } from './frame_reader';
import { parseAside } from './parse_aside';
import { encodeRpcMessage, type ClientMessage, type ServerMessage, type ServerNotification } from './rpc_messages';

export type ConnectionState = {
  connected: boolean;
  connecting: boolean;
};

export const DISCONNECTED: ConnectionState = { connected: false, connecting: false };

const FIRST_RECONNECT_DELAY_MS = 500;
const LONGEST_RECONNECT_DELAY_MS = 5000;

type Pending = {
  resolve: (result: unknown) => void;
  reject: (error: Error) => void;
};

/** The part of the browser's WebSocket that the connection uses; tests pass their own. */
export type SocketLike = {
  readonly readyState: number;
  addEventListener(type: 'open' | 'close' | 'error', listener: () => void): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
  send(text: string): void;
  close(): void;
};

export type OpenSocket = (url: string) => SocketLike;

const SOCKET_CONNECTING = 0;
const SOCKET_OPEN = 1;

function toError(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

function defaultHost(): string {
  return typeof window === 'undefined' ? 'http://127.0.0.1/' : window.location.origin;
}

/**
 * The page's one connection to the server. It never gives up: a lost socket is
 * replaced after a delay that starts at half a second and doubles up to five.
 * Only the current socket's events count, so a late event of a dropped socket
 * can never disturb its successor.
 */
export class RpcSocket {
  private closed = false;
  private reconnectDelay = FIRST_RECONNECT_DELAY_MS;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private socket: SocketLike | undefined;
  private readonly responses = new Map<string, Pending>();

  constructor(
    private readonly onMessage: (message: ServerNotification) => void,
    private readonly onStateChange: (state: ConnectionState) => void,
    private readonly onError: (text: string) => void,
    private readonly host: string = defaultHost(),
    private readonly openSocket: OpenSocket = (url) => new WebSocket(url),
    private readonly parseLarge: (text: string) => Promise<unknown> = parseAside,
  ) {}

  connect(): void {
    if (this.closed || this.socket) {
      return;
    }
    const url = new URL('/ws', this.host);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = this.openSocket(url.toString());
    this.socket = socket;
    this.reportState(socket);

    socket.addEventListener('open', () => {
      if (this.socket !== socket) return;
      this.reconnectDelay = FIRST_RECONNECT_DELAY_MS;
      this.reportState(socket);
    });
    // Whatever fails in reading a frame or in handling it closes this socket, which leads to
    // its close event and a new connection.
    const failed = (error: unknown) => {
      if (this.socket !== socket) return;
      this.onError(toError(error).message);
      socket.close();
    };
    // A frame read aside is handled later: only while its socket is still the current one.
    const handle = (message: ServerMessage) => {
      if (this.socket === socket) this.handleMessage(message);
    };
    const reader = new FrameReader(handle, failed, this.parseLarge);
    socket.addEventListener('message', (event) => {
      if (this.socket !== socket) return;
      try {
        reader.read(String(event.data));
      } catch (error) {
        failed(error);
      }
    });
    socket.addEventListener('close', () => {
      reader.stop();
      if (this.socket !== socket) return;
      this.socket = undefined;
      this.rejectRequests();
      this.onStateChange(DISCONNECTED);
      if (!this.closed) {
        this.reconnectTimer = setTimeout(() => {
          this.reconnectTimer = undefined;
          this.connect();
        }, this.reconnectDelay);
        this.reconnectDelay = Math.min(this.reconnectDelay * 2, LONGEST_RECONNECT_DELAY_MS);
      }
    });
    socket.addEventListener('error', () => {
      socket.close();
    });
  }

  /** Whether a socket is open at this moment, whatever the page last drew. */
  isOpen(): boolean {
    return this.socket?.readyState === SOCKET_OPEN;
  }

  send(message: ClientMessage): void {
    const socket = this.socket;
    if (!socket || socket.readyState !== SOCKET_OPEN) {
      throw new Error('Server disconnected');
    }
    socket.send(encodeRpcMessage(message));
  }

  request(message: ClientMessage & { id: string }): Promise<unknown> {
    const socket = this.socket;
    if (!socket || socket.readyState !== SOCKET_OPEN) {
      return Promise.reject(new Error('Server disconnected'));
    }
    if (this.responses.has(message.id)) {
      return Promise.reject(new Error('Duplicate request ID'));
    }
    return new Promise<unknown>((resolve, reject) => {
      this.responses.set(message.id, { resolve, reject });
      try {
        socket.send(encodeRpcMessage(message));
      } catch (error) {
        this.responses.delete(message.id);
        reject(toError(error));
      }
    });
  }

  rejectRequests(): void {
    const pending = [...this.responses.values()];
    this.responses.clear();
    for (const { reject } of pending) {
      reject(new Error('Server disconnected'));
    }
  }

  close(): void {
    this.closed = true;
    if (this.reconnectTimer !== undefined) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = undefined;
    }
    const socket = this.socket;
    this.socket = undefined;
    socket?.close();
    this.rejectRequests();
  }

  private reportState(socket: SocketLike): void {
    this.onStateChange({
      connected: socket.readyState === SOCKET_OPEN,
      connecting: socket.readyState === SOCKET_CONNECTING,
    });
  }

  private handleMessage(message: ServerMessage): void {
    if ('method' in message) {
      this.onMessage(message);
      return;
    }
    const pending = this.responses.get(message.id);
    if (!pending) {
      throw new Error('Unknown response ID');
    }
    this.responses.delete(message.id);
    if ('error' in message) {
      pending.reject(new Error(message.error.message));
    } else {
      pending.resolve(message.result);
    }
  }
}
