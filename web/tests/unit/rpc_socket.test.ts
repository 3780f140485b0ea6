// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PARSED_ON_PAGE } from '../../src/protocol/frame_reader';
import { RpcSocket, type ConnectionState } from '../../src/protocol/rpc_socket';
import type { ServerNotification } from '../../src/protocol/rpc_messages';
import { socketFactory } from './helpers/fake_socket';

/** A parser aside that the test settles: each text it was given waits until `finish` runs. */
function parserAside() {
  const given: Array<{ text: string; finish: () => void }> = [];
  const parse = (text: string) =>
    new Promise<unknown>((resolve, reject) => {
      given.push({
        text,
        finish: () => {
          try {
            resolve(JSON.parse(text));
          } catch (error) {
            reject(error as Error);
          }
        },
      });
    });
  return { given, parse };
}

function setup(host = 'http://127.0.0.1:5173', parseLarge?: (text: string) => Promise<unknown>) {
  const factory = socketFactory();
  const messages: ServerNotification[] = [];
  const states: ConnectionState[] = [];
  const errors: string[] = [];
  const onMessage = vi.fn((message: ServerNotification) => {
    messages.push(message);
  });
  const rpc = new RpcSocket(onMessage, (state) => states.push(state), (text) => errors.push(text), host, factory.open, parseLarge);
  return { rpc, factory, messages, states, errors, onMessage };
}

const patchFrame = (patch: unknown) => ({ jsonrpc: '2.0', method: 'session.patch', params: { session_id: 's', patch } });

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('RpcSocket connection', () => {
  it('opens /ws on the page origin with the matching scheme and reports its states', () => {
    const plain = setup('http://localhost:8080/some/page');
    plain.rpc.connect();
    plain.rpc.connect();
    expect(plain.factory.sockets.map((socket) => socket.url)).toEqual(['ws://localhost:8080/ws']);
    expect(plain.states).toEqual([{ connected: false, connecting: true }]);
    plain.factory.last().open();
    expect(plain.states.at(-1)).toEqual({ connected: true, connecting: false });

    const secure = setup('https://example.test');
    secure.rpc.connect();
    expect(secure.factory.last().url).toBe('wss://example.test/ws');
  });

  it('answers whether it is open from the socket itself: not while opening, not once closed or closing', () => {
    const { rpc, factory } = setup();
    expect(rpc.isOpen()).toBe(false);
    rpc.connect();
    expect(rpc.isOpen()).toBe(false);
    factory.last().open();
    expect(rpc.isOpen()).toBe(true);
    // Closing before its close event has been handled already counts as closed.
    factory.last().readyState = 2;
    expect(rpc.isOpen()).toBe(false);
    factory.last().drop();
    expect(rpc.isOpen()).toBe(false);
    vi.advanceTimersByTime(500);
    factory.last().open();
    expect(rpc.isOpen()).toBe(true);
    rpc.close();
    expect(rpc.isOpen()).toBe(false);
  });

  it('waits 500, 1000, 2000, 4000 and then 5000 ms between attempts, and 500 again after an open', () => {
    const { rpc, factory, states } = setup();
    rpc.connect();
    factory.last().open();
    factory.last().drop();
    expect(states.at(-1)).toEqual({ connected: false, connecting: false });

    const waits: number[] = [];
    for (let attempt = 0; attempt < 7; attempt += 1) {
      const before = factory.sockets.length;
      let waited = 0;
      while (factory.sockets.length === before) {
        vi.advanceTimersByTime(10);
        waited += 10;
        if (waited > 10_000) throw new Error('no reconnection attempt');
      }
      waits.push(waited);
      factory.last().drop(); // the server is still away: the attempt fails
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 5000, 5000, 5000]);

    // The attempt that finally opens resets the back-off.
    vi.advanceTimersByTime(5000);
    factory.last().open();
    factory.last().drop();
    vi.advanceTimersByTime(499);
    const count = factory.sockets.length;
    vi.advanceTimersByTime(1);
    expect(factory.sockets.length).toBe(count + 1);
  });

  it('closes a socket that reports an error, which leads to a reconnection', () => {
    const { rpc, factory } = setup();
    rpc.connect();
    factory.last().failWithError();
    expect(factory.sockets[0]!.closeCalls).toBe(1);
    vi.advanceTimersByTime(500);
    expect(factory.sockets).toHaveLength(2);
  });

  it('close() cancels a scheduled reconnection and never connects again', () => {
    const { rpc, factory } = setup();
    rpc.connect();
    factory.last().drop();
    rpc.close();
    vi.advanceTimersByTime(60_000);
    rpc.connect();
    expect(factory.sockets).toHaveLength(1);
  });

  it('ignores the events of a socket that has been replaced', () => {
    const { rpc, factory, messages, states } = setup();
    rpc.connect();
    const first = factory.last();
    first.open();
    first.drop();
    vi.advanceTimersByTime(500);
    const second = factory.last();
    second.open();
    const statesBefore = states.length;
    first.receive(patchFrame(null));
    (first as unknown as { emit(type: string): void }).emit('close');
    (first as unknown as { emit(type: string): void }).emit('open');
    expect(messages).toHaveLength(0);
    expect(states.length).toBe(statesBefore);
    vi.advanceTimersByTime(10_000);
    expect(factory.sockets).toHaveLength(2);
  });
});

describe('RpcSocket frames', () => {
  function connected() {
    const context = setup();
    context.rpc.connect();
    context.factory.last().open();
    return context;
  }

  it('hands notifications to onMessage and settles replies by id', async () => {
    const { rpc, factory, messages } = connected();
    const socket = factory.last();
    const ok = rpc.request({ type: 'get_cwd', id: 'a' });
    const failed = rpc.request({ type: 'session.stop', id: 'b', session_id: 's', thread_id: 't' });
    expect(socket.sent.map((text) => JSON.parse(text).id)).toEqual(['a', 'b']);
    socket.receive({ jsonrpc: '2.0', id: 'b', error: { code: -32000, message: 'The turn is not running.' } });
    socket.receive({ jsonrpc: '2.0', id: 'a', result: null });
    socket.receive(patchFrame([]));
    await expect(ok).resolves.toBeNull();
    await expect(failed).rejects.toThrow('The turn is not running.');
    expect(messages).toEqual([patchFrame([])]);
  });

  it.each([
    ['an unknown reply id', { jsonrpc: '2.0', id: 'zzz', result: 1 }, 'Unknown response ID'],
    ['a notification with an id', { jsonrpc: '2.0', id: null, method: 'session.deleted', params: { session_id: 's' } }, 'Invalid server notification'],
    ['an error reply with a null id', { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'x' } }, 'Invalid server response'],
    ['text that is not JSON', 'not json', undefined],
  ])('drops the connection on %s and reconnects', async (_name, frame, text) => {
    const { rpc, factory, errors } = connected();
    const pending = rpc.request({ type: 'get_agents', id: 'p' });
    factory.last().receive(frame);
    expect(errors).toHaveLength(1);
    if (text) expect(errors[0]).toBe(text);
    expect(factory.last().readyState).toBe(3);
    await expect(pending).rejects.toThrow('Server disconnected');
    vi.advanceTimersByTime(500);
    expect(factory.sockets).toHaveLength(2);
  });

  it('reports a failure of the notification handler as the connection error', () => {
    const { factory, errors, onMessage } = connected();
    onMessage.mockImplementationOnce(() => {
      throw new Error('Patch path does not exist');
    });
    factory.last().receive(patchFrame([]));
    expect(errors).toEqual(['Patch path does not exist']);
    expect(factory.last().readyState).toBe(3);
  });

  it('refuses requests while disconnected and duplicate ids, without sending', async () => {
    const { rpc, factory } = setup();
    await expect(rpc.request({ type: 'get_cwd', id: 'a' })).rejects.toThrow('Server disconnected');
    expect(() => rpc.send({ type: 'session.mark_read', session_id: 's' })).toThrow('Server disconnected');
    rpc.connect();
    const socket = factory.last();
    await expect(rpc.request({ type: 'get_cwd', id: 'a' })).rejects.toThrow('Server disconnected');
    socket.open();
    // Nothing was registered by the refused request: a reply for it is unknown.
    const first = rpc.request({ type: 'get_cwd', id: 'a' });
    await expect(rpc.request({ type: 'get_agents', id: 'a' })).rejects.toThrow('Duplicate request ID');
    expect(socket.sent).toHaveLength(1);
    socket.receive({ jsonrpc: '2.0', id: 'a', result: '/home' });
    await expect(first).resolves.toBe('/home');
  });

  it('rejects a request whose frame cannot be written and forgets it', async () => {
    const { rpc, factory, errors } = connected();
    const socket = factory.last();
    socket.send = () => {
      throw new Error('write failed');
    };
    await expect(rpc.request({ type: 'get_cwd', id: 'a' })).rejects.toThrow('write failed');
    socket.receive({ jsonrpc: '2.0', id: 'a', result: 1 });
    expect(errors).toEqual(['Unknown response ID']);
  });

  describe('a frame too long to parse on the page', () => {
    const document = (marker: string) => patchFrame([{ op: 'replace', path: '', value: { text: marker.padEnd(PARSED_ON_PAGE, 'x') } }]);
    const append = (text: string) => patchFrame([{ op: 'append', path: '/text', value: text }]);

    function large() {
      const aside = parserAside();
      const context = setup(undefined, aside.parse);
      context.rpc.connect();
      context.factory.last().open();
      return { ...context, aside };
    }

    const received = (messages: ServerNotification[]) =>
      messages.map((message) => {
        const [operation] = (message.params as { patch: Array<{ op: string; value: unknown }> }).patch;
        return operation!.op === 'replace' ? (operation!.value as { text: string }).text.slice(0, 5) : operation!.value;
      });

    it('is parsed aside, and the frames after it, replies too, wait for it and keep their order', async () => {
      const { rpc, factory, messages, aside } = large();
      const socket = factory.last();
      const reply = rpc.request({ type: 'get_cwd', id: 'a' });
      socket.receive(append('before'));
      socket.receive(document('first'));
      socket.receive(append('one'));
      socket.receive({ jsonrpc: '2.0', id: 'a', result: '/home' });
      socket.receive(document('again'));
      socket.receive(append('two'));
      expect(aside.given).toHaveLength(2);
      expect(received(messages)).toEqual(['before']);
      // The second document is parsed first: it still waits for the first.
      aside.given[1]!.finish();
      await vi.advanceTimersByTimeAsync(0);
      expect(received(messages)).toEqual(['before']);
      aside.given[0]!.finish();
      await vi.advanceTimersByTimeAsync(0);
      expect(received(messages)).toEqual(['before', 'first', 'one', 'again', 'two']);
      await expect(reply).resolves.toBe('/home');
      // With nothing waiting, a short frame is handled at once again.
      socket.receive(append('three'));
      expect(received(messages).at(-1)).toBe('three');
    });

    it('that is no JSON drops the connection with the parser\'s error, and nothing after it is read', async () => {
      const { factory, messages, errors, aside } = large();
      const socket = factory.last();
      socket.receive(`{"jsonrpc":"2.0",${' '.repeat(PARSED_ON_PAGE)}`);
      socket.receive(append('after'));
      aside.given[0]!.finish();
      await vi.advanceTimersByTimeAsync(0);
      expect(errors).toHaveLength(1);
      expect(errors[0]).toMatch(/JSON/);
      expect(socket.readyState).toBe(3);
      expect(messages).toEqual([]);
      vi.advanceTimersByTime(500);
      expect(factory.sockets).toHaveLength(2);
    });

    it('that was being parsed when its socket closed is never handled', async () => {
      const { factory, messages, errors, aside } = large();
      factory.last().receive(document('stale'));
      factory.last().drop();
      vi.advanceTimersByTime(500);
      factory.last().open();
      factory.last().receive(append('fresh'));
      aside.given[0]!.finish();
      await vi.advanceTimersByTimeAsync(0);
      expect(received(messages)).toEqual(['fresh']);
      expect(errors).toEqual([]);
    });
  });

  it('rejects every pending request on close()', async () => {
    const { rpc } = connected();
    const pending = [rpc.request({ type: 'get_cwd', id: 'a' }), rpc.request({ type: 'get_agents', id: 'b' })];
    rpc.close();
    for (const request of pending) await expect(request).rejects.toThrow('Server disconnected');
  });
});
