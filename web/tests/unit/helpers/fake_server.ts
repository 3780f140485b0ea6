import { act } from 'react';
import type { FakeSocket } from './fake_socket';

export type Frame = { id?: string; method: string; params: Record<string, unknown> };

/** Reads what the page sent over a fake socket and answers it. */
export function serverSide(socket: () => FakeSocket) {
  let seen = 0;
  const frames = () => socket().sent.map((text) => JSON.parse(text) as Frame);
  return {
    frames,
    /** Frames sent since the last call. */
    fresh(): Frame[] {
      const all = frames();
      const next = all.slice(seen);
      seen = all.length;
      return next;
    },
    find(method: string, sessionId?: string): Frame {
      const frame = frames().find(
        (candidate) => candidate.method === method && (sessionId === undefined || candidate.params.session_id === sessionId),
      );
      if (!frame) throw new Error(`The page sent no ${method}.`);
      return frame;
    },
    async reply(frame: Frame, result: unknown) {
      await act(async () => socket().receive({ jsonrpc: '2.0', id: frame.id, result }));
    },
    async fail(frame: Frame, message: string, code = -32601) {
      await act(async () => socket().receive({ jsonrpc: '2.0', id: frame.id, error: { code, message } }));
    },
    /** Delivers a notification and lets the page draw the frame that shows it. */
    async notify(method: string, params: Record<string, unknown>) {
      await act(async () => {
        socket().receive({ jsonrpc: '2.0', method, params });
        await new Promise((resolve) => requestAnimationFrame(resolve));
      });
    },
  };
}
