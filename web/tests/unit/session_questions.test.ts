// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  awaitsApproval,
  firstAwaitingApproval,
  isUnread,
  runningChildren,
  sessionAwaitsApproval,
  threadOf,
  toolAwaitsApproval,
} from '../../src/documents/session_questions';
import { applySessionPatch } from '../../src/documents/session_patch';
import { brokenMessages, sessionRecord, threadRecords } from './helpers/documents';
import { textMessage, toolMessage } from './helpers/messages';

const waiting = (id: string) => toolMessage({ id, needs_approval: true });

describe('questions about a session document', () => {
  it.each([
    ['a tool waiting for an answer', waiting('t'), true],
    ['a running tool', toolMessage({ running: true }), false],
    ['a text message', textMessage('m', 'hi'), false],
    ['a tool whose flag is not an exact true', { ...toolMessage({}), needs_approval: 'yes' }, false],
    ['a text message carrying the flag', { ...textMessage('m', 'hi'), needs_approval: true }, false],
    ['a null record', null, false],
  ])('awaits approval: %s', (_name, message, expected) => {
    expect(awaitsApproval(brokenMessages([message])[0])).toBe(expected);
  });

  it('finds the first waiting tool of a thread, in any thread of the session, by id', () => {
    const messages = [textMessage('m', 'hi'), toolMessage({ id: 'done', completed: true }), waiting('w1'), waiting('w2')];
    expect(firstAwaitingApproval(messages)).toBe('w1');
    expect(firstAwaitingApproval([textMessage('m', 'hi')])).toBeUndefined();
    const session = sessionRecord({ threads: threadRecords({ main: {}, child: { messages } }) });
    expect(sessionAwaitsApproval(session)).toBe(true);
    expect(sessionAwaitsApproval(sessionRecord())).toBe(false);
    expect(sessionAwaitsApproval(undefined)).toBe(false);
    expect([toolAwaitsApproval(session, 'child', 'w2'), toolAwaitsApproval(session, 'child', 'done'), toolAwaitsApproval(session, 'main', 'w2')]).toEqual([
      true,
      false,
      false,
    ]);
  });

  it('walks again only the threads a patch changed, and answers for them as they are now', () => {
    let reads = 0;
    const counted = (messages: unknown[]) =>
      new Proxy(messages, {
        get(target, key, receiver) {
          if (typeof key === 'string' && /^[0-9]+$/.test(key)) reads += 1;
          return Reflect.get(target, key, receiver);
        },
      });
    const quiet = counted(Array.from({ length: 100 }, (_, index) => textMessage(`q${index}`, 'hi')));
    const busy = [textMessage('m', 'hi')];
    let session = sessionRecord({ threads: threadRecords({ main: { messages: busy }, quiet: { messages: quiet as never } }) });
    expect(sessionAwaitsApproval(session)).toBe(false);
    const first = reads;
    expect(first).toBe(100);

    const patched = (op: string, path: string, value?: unknown) =>
      applySessionPatch(session, { session_id: session.id, patch: [{ op, path, value }] })!;
    session = patched('add', '/threads/main/messages/-', waiting('w'));
    expect(sessionAwaitsApproval(session)).toBe(true);
    session = patched('replace', '/threads/main/messages/1/needs_approval', false);
    expect(sessionAwaitsApproval(session)).toBe(false);
    expect(sessionAwaitsApproval(session)).toBe(false);
    expect(reads).toBe(first);
  });

  it('reads only threads the document holds, counts running children and takes unread only as true', () => {
    const session = sessionRecord({ threads: threadRecords({ main: { is_active: true }, a: { is_active: true }, b: {} }) });
    expect(threadOf(session, 'toString')).toBeUndefined();
    expect(threadOf(session, 'a')?.is_active).toBe(true);
    expect(runningChildren(session)).toBe(1);
    expect([isUnread(sessionRecord({ unread: true })), isUnread(sessionRecord()), isUnread(undefined)]).toEqual([true, false, false]);
  });
});
