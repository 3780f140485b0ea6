// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { APPROVAL_REQUIRED, RESPONSE_COMPLETE, attentionText } from '../../src/attention/attention_text';
import type { Thread } from '../../src/documents/session_document';
import type { SessionRecord } from '../../src/documents/session_patch';
import { sessionRecord, threadRecords } from './helpers/documents';
import { toolMessage } from './helpers/messages';

function session(threads: Record<string, Partial<Thread>>, flags: Partial<SessionRecord> = {}): SessionRecord {
  return sessionRecord({ id: 'codex/1', agent: 'codex', main_thread_id: 'main', threads: threadRecords(threads), unread: true, ...flags });
}

const awaiting = (id: string) => toolMessage({ id, needs_approval: true });
const active = { is_active: true, is_stopping: false };
const idle = { is_active: false, is_stopping: false };

describe('attention', () => {
  it.each<[string, SessionRecord, SessionRecord | undefined, string | undefined]>([
    ['a first document awaiting approval', session({ main: { messages: [awaiting('t1')] } }), undefined, APPROVAL_REQUIRED],
    [
      'a child thread newly awaiting approval',
      session({ main: {}, child: { messages: [awaiting('t1')] } }),
      session({ main: {}, child: {} }),
      APPROVAL_REQUIRED,
    ],
    [
      'a second tool awaiting while one already waits',
      session({ main: { messages: [awaiting('t1'), awaiting('t2')] } }),
      session({ main: { messages: [awaiting('t1')] } }),
      undefined,
    ],
    ['a new main error', session({ main: { error: 'Codex failed.' } }), session({ main: { error: null } }), 'Codex failed.'],
    ['the same main error again', session({ main: { error: 'Codex failed.' } }), session({ main: { error: 'Codex failed.' } }), undefined],
    [
      'a new child error',
      session({ main: {}, a: { error: '' }, b: { error: 'Child broke.' } }),
      session({ main: {}, a: {}, b: {} }),
      'Child broke.',
    ],
    [
      'main and child errors in one patch: the main one wins',
      session({ main: { error: 'Main broke.' }, b: { error: 'Child broke.' } }),
      session({ main: {}, b: {} }),
      'Main broke.',
    ],
    ['a finished turn', session({ main: idle }), session({ main: active }), RESPONSE_COMPLETE],
    ['a finished turn already read', session({ main: idle }, { unread: false }), session({ main: active }), undefined],
    ['a turn that stopped on request', session({ main: idle }), session({ main: { ...active, is_stopping: true } }), undefined],
    ['a finished turn that can be continued', session({ main: idle }, { can_continue: true }), session({ main: active }), undefined],
    ['a finished turn that can be relaunched', session({ main: idle }, { can_relaunch: true }), session({ main: active }), undefined],
    ['a finished turn while terminating', session({ main: idle }, { is_terminating: true }), session({ main: active }), undefined],
    ['a turn still running', session({ main: active }), session({ main: active }), undefined],
    [
      'an approval outweighs an error',
      session({ main: { error: 'x', messages: [awaiting('t')] } }),
      session({ main: {} }),
      APPROVAL_REQUIRED,
    ],
  ])('%s', (_name, next, previous, expected) => {
    expect(attentionText(next, previous)).toBe(expected);
  });
});
