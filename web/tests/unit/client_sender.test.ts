// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createClientMessageSender, pendingControlKey } from '../../src/protocol/client_sender';
import type { ClientMessage } from '../../src/protocol/rpc_messages';

function setup(connected = true) {
  let pending: ReadonlySet<string> = new Set();
  const notices = new Map<string, string | undefined>([['s', 'Old failure.']]);
  const replies = new Map<string, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  const context = {
    connection: () => ({ connected, connecting: false }),
    send: vi.fn<(message: ClientMessage) => void>(),
    request: vi.fn(
      (message: ClientMessage & { id: string }) =>
        new Promise<unknown>((resolve, reject) => replies.set(message.id, { resolve, reject })),
    ),
    pendingControls: () => pending,
    setPendingControls: (update: (keys: ReadonlySet<string>) => ReadonlySet<string>) => {
      pending = update(pending);
    },
    setCommandNotice: (sessionId: string, text: string | undefined) => notices.set(sessionId, text),
    setPageError: vi.fn<(text: string) => void>(),
  };
  const send = createClientMessageSender(context);
  return { send, context, notices, replies, pending: () => pending };
}

const stop = (id: string, thread: string) => ({ type: 'session.stop', id, session_id: 's', thread_id: thread });

describe('pendingControlKey', () => {
  it('keys the four controls by method, session, thread and message, missing ones as null', () => {
    expect(pendingControlKey({ type: 'session.resume', id: 'x', session_id: 's' })).toBe('["session.resume","s",null,null]');
    expect(pendingControlKey({ type: 'session.tool_respond', id: 'x', session_id: 's', thread_id: 't', message_id: 'm', allow: true })).toBe(
      '["session.tool_respond","s","t","m"]',
    );
    expect(pendingControlKey({ type: 'session.queue_message', id: 'x', session_id: 's', text: '/compact' })).toBeUndefined();
  });
});

describe('sendClientMessage', () => {
  it('drops everything silently while disconnected', () => {
    const { send, context, notices } = setup(false);
    expect(send({ type: 'session.unqueue_message', session_id: 's', queue_id: 'q' })).toBe(false);
    expect(send(stop('a', 't'))).toBe(false);
    expect(context.send).not.toHaveBeenCalled();
    expect(context.request).not.toHaveBeenCalled();
    expect(notices.get('s')).toBe('Old failure.');
  });

  it('refuses a second Stop of the same thread while the first is in flight, not one of another thread', async () => {
    const { send, context, replies, pending } = setup();
    expect(send(stop('a', 't'))).toBe(true);
    expect(send(stop('b', 't'))).toBe(false);
    expect(send(stop('c', 'u'))).toBe(true);
    expect(context.request.mock.calls.map(([message]) => message.id)).toEqual(['a', 'c']);
    replies.get('a')!.resolve(null);
    await Promise.resolve();
    expect(pending().has(pendingControlKey(stop('a', 't'))!)).toBe(false);
    expect(send(stop('d', 't'))).toBe(true);
  });

  it('shows a rejected command as the session notice and frees the control', async () => {
    const { send, notices, replies, pending } = setup();
    send(stop('a', 't'));
    expect(notices.get('s')).toBeUndefined();
    replies.get('a')!.reject(new Error('The thread is not running.'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(notices.get('s')).toBe('The thread is not running.');
    expect(pending().size).toBe(0);
  });

  it('keeps the notice on mark_read and reports a failed notification', () => {
    const { send, context, notices } = setup();
    expect(send({ type: 'session.mark_read', session_id: 's' })).toBe(true);
    expect(notices.get('s')).toBe('Old failure.');
    context.send.mockImplementation(() => {
      throw new Error('Server disconnected');
    });
    expect(send({ type: 'session.unqueue_message', session_id: 's', queue_id: 'q' })).toBe(false);
    expect(notices.get('s')).toBe('Server disconnected');
    expect(send({ type: 'delete_session_like', note: 'no session' })).toBe(false);
    expect(context.setPageError).toHaveBeenCalledWith('Server disconnected');
  });
});
