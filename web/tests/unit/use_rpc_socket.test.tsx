import { StrictMode, useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRpcSocket, type RpcConnection } from '../../src/protocol/use_rpc_socket';
import type { ServerNotification } from '../../src/protocol/rpc_messages';
import { socketFactory } from './helpers/fake_socket';
import { act, cleanup, render } from './helpers/render';

afterEach(cleanup);

describe('useRpcSocket', () => {
  it('ends strict mode with exactly one live socket and calls the newest handlers', () => {
    const factory = socketFactory();
    const seen: string[] = [];
    const connections: RpcConnection[] = [];

    function Probe({ tag }: { tag: string }) {
      const connection = useRpcSocket(
        (message: ServerNotification) => seen.push(`${tag}:${message.method}`),
        () => undefined,
        factory.open,
      );
      useEffect(() => {
        connections.push(connection);
      });
      return <span data-connected={String(connection.state.connected)} />;
    }

    const view = render(
      <StrictMode>
        <Probe tag="first" />
      </StrictMode>,
    );
    const live = factory.sockets.filter((socket) => socket.readyState !== 3);
    expect(live).toHaveLength(1);
    act(() => live[0]!.open());
    expect(view.container.querySelector('span')!.dataset.connected).toBe('true');

    view.rerender(
      <StrictMode>
        <Probe tag="second" />
      </StrictMode>,
    );
    act(() => live[0]!.receive({ jsonrpc: '2.0', method: 'session.deleted', params: { session_id: 's' } }));
    expect(seen).toEqual(['second:session.deleted']);

    // request and send keep their identity across renders.
    const first = connections[0]!;
    const lastConnection = connections[connections.length - 1]!;
    expect(lastConnection.request).toBe(first.request);
    expect(lastConnection.send).toBe(first.send);

    view.unmount();
    expect(live[0]!.readyState).toBe(3);
    expect(() => lastConnection.send({ type: 'session.mark_read', session_id: 's' })).toThrow('Server disconnected');
    return expect(lastConnection.request({ type: 'get_cwd', id: 'a' })).rejects.toThrow('Server disconnected');
  });

  it('does not reconnect after unmount', () => {
    vi.useFakeTimers();
    const factory = socketFactory();
    function Probe() {
      useRpcSocket(() => undefined, () => undefined, factory.open);
      return null;
    }
    const view = render(<Probe />);
    view.unmount();
    vi.advanceTimersByTime(30_000);
    expect(factory.sockets).toHaveLength(1);
    vi.useRealTimers();
  });
});
