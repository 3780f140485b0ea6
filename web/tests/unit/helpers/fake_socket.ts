import type { SocketLike } from '../../../src/protocol/rpc_socket';

type Listener = (event: { data: unknown }) => void;

/** A WebSocket double whose life the test drives: open, receive, drop. */
export class FakeSocket implements SocketLike {
  readyState = 0;
  readonly sent: string[] = [];
  closeCalls = 0;
  private readonly listeners = new Map<string, Listener[]>();

  constructor(readonly url: string) {}

  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  send(text: string): void {
    if (this.readyState !== 1) throw new Error('InvalidStateError');
    this.sent.push(text);
  }

  close(): void {
    this.closeCalls += 1;
    this.drop();
  }

  open(): void {
    this.readyState = 1;
    this.emit('open');
  }

  receive(data: unknown): void {
    this.emit('message', typeof data === 'string' ? data : JSON.stringify(data));
  }

  /** The connection ends, as when the server goes away or a connect attempt fails. */
  drop(): void {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.emit('close');
  }

  failWithError(): void {
    this.emit('error');
  }

  private emit(type: string, data?: unknown): void {
    for (const listener of this.listeners.get(type) ?? []) listener({ data });
  }
}

export function socketFactory() {
  const sockets: FakeSocket[] = [];
  const open = (url: string) => {
    const socket = new FakeSocket(url);
    sockets.push(socket);
    return socket;
  };
  return { sockets, open, last: () => sockets[sockets.length - 1]! };
}
