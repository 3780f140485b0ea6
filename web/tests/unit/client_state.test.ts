import { beforeEach, describe, expect, it } from 'vitest';
import type { Thread } from '../../src/documents/session_document';
import type { SessionRecord } from '../../src/documents/session_patch';
import { queueEntry, sessionRecord, threadRecords } from './helpers/documents';
import { textMessage, toolMessage } from './helpers/messages';
import { STORE_KEY, readStore } from '../../src/store/local_store';
import {
  INITIAL_CLIENT_STATE,
  NEW_SESSION,
  appReducer,
  approvalKey,
  selectedThread,
  type AppAction,
  type ClientState,
  type DeferredPermissionDecision,
} from '../../src/state/client_state';
import { restoreClientState, saveTabs } from '../../src/state/stored_state';
import { orderThreads } from '../../src/state/thread_order';
import { tabHintLabel, tabStatus, wheelTarget } from '../../src/state/tab_status';

function session(id: string, threads: Record<string, Partial<Thread>> = { main: {} }, extra: Partial<SessionRecord> = {}): SessionRecord {
  return sessionRecord({ id, agent: 'codex', main_thread_id: 'main', threads: threadRecords(threads), ...extra });
}

function run(state: ClientState, ...actions: AppAction[]): ClientState {
  return actions.reduce(appReducer, state);
}

function opened(...ids: string[]): ClientState {
  return run(INITIAL_CLIENT_STATE, ...ids.map((sessionId) => ({ type: 'open-session', sessionId }) as const));
}

const approvalTool = toolMessage({ id: 'm1', needs_approval: true });

describe('closing tabs', () => {
  it.each([
    ['the active middle tab activates its right neighbour', 'B', 'B', 'C'],
    ['the active last tab activates the new last tab', 'C', 'C', 'B'],
    ['an inactive tab keeps the active one', 'A', 'C', 'A'],
  ])('%s', (_name, active, closed, expected) => {
    const state = run(opened('A', 'B', 'C'), { type: 'select-session', sessionId: active });
    const next = appReducer(state, { type: 'close-tab', sessionId: closed });
    expect(next.activeId).toBe(expected);
    expect(next.openSessionIds).toEqual(['A', 'B', 'C'].filter((id) => id !== closed));
  });

  it('closing the only tab shows the New-session tab and forgets everything about it', () => {
    const state = run(
      opened('A'),
      { type: 'upsert-session', session: session('A') },
      { type: 'mount-session', sessionId: 'A' },
      { type: 'update-draft', sessionId: 'A', draft: 'hello' },
      { type: 'select-thread', sessionId: 'A', threadId: 'main' },
    );
    const next = appReducer(state, { type: 'close-tab', sessionId: 'A' });
    expect(next).toEqual({ ...INITIAL_CLIENT_STATE });
  });

  it('leaves the state alone for a tab that is not open', () => {
    const state = opened('A');
    expect(appReducer(state, { type: 'close-tab', sessionId: 'Z' })).toBe(state);
  });
});

describe('session documents', () => {
  it('drops a patch for a closed tab without reopening it', () => {
    const state = run(opened('A', 'B'), { type: 'close-tab', sessionId: 'B' });
    expect(appReducer(state, { type: 'upsert-session', session: session('B') })).toBe(state);
  });

  it('replaces a record in place and appends a new one', () => {
    const first = session('A', undefined, { title: 'one' });
    const state = run(opened('A', 'B'), { type: 'upsert-session', session: first }, { type: 'upsert-session', session: session('B') });
    const next = appReducer(state, { type: 'upsert-session', session: { ...first, title: 'two' } });
    expect(next.sessions.map((record) => [record.id, record.title])).toEqual([['A', 'two'], ['B', null]]);
  });

  it('falls back to the main thread only once threads are no longer loading', () => {
    const withChild = session('A', { main: { messages: [] }, child: { messages: [] } });
    let state = run(
      opened('A'),
      { type: 'upsert-session', session: withChild },
      { type: 'select-thread', sessionId: 'A', threadId: 'child' },
    );
    for (const loading of [true, undefined]) {
      state = appReducer(state, { type: 'upsert-session', session: session('A', undefined, { is_loading_threads: loading }) });
      expect(state.selectedThreadIds.get('A')).toBe('child');
      expect(selectedThread(state, state.sessions[0]!)).toBe('main');
    }
    state = appReducer(state, { type: 'upsert-session', session: session('A', undefined, { is_loading_threads: false }) });
    expect(state.selectedThreadIds.get('A')).toBe('main');
  });

  it('selects only threads the document has, but stores any before the document arrives', () => {
    const state = run(opened('A', 'B'), { type: 'upsert-session', session: session('A') });
    expect(appReducer(state, { type: 'select-thread', sessionId: 'A', threadId: 'nope' })).toBe(state);
    expect(appReducer(state, { type: 'select-thread', sessionId: 'B', threadId: 'later' }).selectedThreadIds.get('B')).toBe('later');
  });
});

describe('tab order, selection and drafts', () => {
  it.each([
    ['shorter list', ['B']],
    ['an id that is not open', ['A', 'Z']],
    ['a repeated id', ['A', 'A']],
  ])('refuses a reorder with %s', (_name, ids) => {
    const state = opened('A', 'B');
    expect(appReducer(state, { type: 'reorder-sessions', sessionIds: ids })).toBe(state);
  });

  it('accepts a permutation of the open tabs', () => {
    expect(appReducer(opened('A', 'B'), { type: 'reorder-sessions', sessionIds: ['B', 'A'] }).openSessionIds).toEqual(['B', 'A']);
  });

  it('selects only open tabs or the New-session tab', () => {
    const state = opened('A', 'B');
    expect(appReducer(state, { type: 'select-session', sessionId: 'Z' })).toBe(state);
    expect(appReducer(state, { type: 'select-session', sessionId: NEW_SESSION }).activeId).toBe(NEW_SESSION);
    expect(appReducer(state, { type: 'select-session', sessionId: 'A' }).activeId).toBe('A');
  });

  it('keeps drafts for open tabs only, text and attachments apart', () => {
    const attachments = [{ id: '1', name: 'a.png', src: 'data:image/png;base64,AA==' }];
    const state = run(
      opened('A'),
      { type: 'update-draft', sessionId: 'A', draft: 'hi' },
      { type: 'update-attachments', sessionId: 'A', attachments },
      { type: 'update-draft', sessionId: 'Z', draft: 'lost' },
    );
    expect(state.drafts.get('A')).toEqual({ text: 'hi', attachments });
    expect(state.drafts.has('Z')).toBe(false);
  });
});

describe('whether a tab has held a message', () => {
  const made = (sessionId: string) => ({ type: 'open-session', sessionId, made: true }) as const;
  const patched = (sessionId: string, extra: Partial<SessionRecord> = {}, messages = 0) =>
    ({
      type: 'upsert-session',
      session: session(sessionId, { main: { messages: Array.from({ length: messages }, (_, i) => textMessage(`m${i}`, 'hi')) } }, extra),
    }) as const;

  it.each([
    ['made by the page, with no message yet', [made('A'), patched('A')], false],
    ['made, with a prompt that waits unsent', [made('A'), patched('A', { queue: [queueEntry('q', 'hi')] })], false],
    ['made, with a prompt sent to the agent', [made('A'), patched('A', { queue: [queueEntry('q', 'hi', true)] })], true],
    ['made, once a message is drawn', [made('A'), patched('A'), patched('A', {}, 1)], true],
    ['held once, whatever a later document shows', [made('A'), patched('A', {}, 1), patched('A')], true],
    ['opened from the list, with no message yet', [{ type: 'open-session', sessionId: 'A' } as const, patched('A')], undefined],
    ['opened from the list, once a message is drawn', [{ type: 'open-session', sessionId: 'A' } as const, patched('A', {}, 2)], true],
    ['already open when told it was made', [{ type: 'open-session', sessionId: 'A' } as const, made('A')], undefined],
    ['closed', [made('A'), { type: 'close-tab', sessionId: 'A' } as const], undefined],
  ])('%s', (_name, actions: AppAction[], expected) => {
    expect(run(INITIAL_CLIENT_STATE, ...actions).heldMessages.get('A')).toBe(expected);
  });

  it('gives the replacement of a tab a mark of its own: it has held nothing yet', () => {
    const state = run(opened('A'), patched('A', {}, 1), { type: 'replace-session', sessionId: 'A', replacement: 'B' });
    expect([...state.heldMessages]).toEqual([['B', false]]);
  });
});

describe('deferred permission decisions', () => {
  const held = (sessionId: string, messageId: string, afterDictation = false): DeferredPermissionDecision => ({
    decision: 'allow',
    sessionId,
    threadId: 'main',
    messageId,
    afterDictation,
  });
  const hold = (decision: DeferredPermissionDecision) => ({ type: 'hold-permission-decision', decision }) as const;
  const keys = (state: ClientState) => [...state.deferredPermissionDecisions.values()].map((d) => `${d.sessionId}:${d.messageId}`);

  it('keeps one answer per approval while the document is missing or the tool still waits', () => {
    let state = run(opened('A'), hold(held('A', 'm1')), hold(held('A', 'm2')), hold({ ...held('A', 'm1'), decision: 'reject' }));
    expect(keys(state)).toEqual(['A:m1', 'A:m2']);
    expect(state.deferredPermissionDecisions.get(approvalKey('A', 'main', 'm1'))?.decision).toBe('reject');
    const waiting = (id: string) => ({ ...approvalTool, id });
    state = appReducer(state, { type: 'upsert-session', session: session('A', { main: { messages: [waiting('m1'), waiting('m2')] } }) });
    expect(keys(state)).toEqual(['A:m1', 'A:m2']);
    state = appReducer(state, {
      type: 'upsert-session',
      session: session('A', { main: { messages: [{ ...waiting('m1'), needs_approval: false, running: true }, waiting('m2')] } }),
    });
    expect(keys(state)).toEqual(['A:m2']);
  });

  it('drops answers of tabs that are not open, one by its key, and those held behind a dictated prompt of the session', () => {
    expect(appReducer(opened('A'), hold(held('Z', 'm1'))).deferredPermissionDecisions.size).toBe(0);
    const state = run(opened('A'), { type: 'open-session', sessionId: 'B' }, hold(held('A', 'm1')), hold(held('A', 'm2', true)), hold(held('B', 'm3', true)));
    expect(keys(appReducer(state, { type: 'drop-permission-decision', key: approvalKey('A', 'main', 'm1') }))).toEqual(['A:m2', 'B:m3']);
    expect(keys(appReducer(state, { type: 'drop-dictated-permission-decisions', sessionId: 'A' }))).toEqual(['A:m1', 'B:m3']);
    expect(keys(appReducer(state, { type: 'close-tab', sessionId: 'A' }))).toEqual(['B:m3']);
  });
});

describe('orderThreads', () => {
  it('orders children under parents, then orphans, then cycles', () => {
    const threads = {
      A: { messages: [] },
      B: { messages: [], parent_thread_id: 'A', name: 'Bee' },
      C: { messages: [], parent_thread_id: 'B' },
      D: { messages: [], parent_thread_id: 'X' },
      E: { messages: [], parent_thread_id: 'F' },
      F: { messages: [], parent_thread_id: 'E' },
    };
    const entries = orderThreads({ ...session('s', threads), main_thread_id: 'A' });
    expect(entries.map((entry) => `${entry.name} ${entry.depth}`)).toEqual(['Main 0', 'Bee 1', 'C 2', 'D 1', 'E 1', 'F 2']);
  });
});

describe('tab labels and navigation', () => {
  it('numbers the first nine tabs, gives the tenth 0 and later ones nothing', () => {
    expect([0, 8, 9, 10].map(tabHintLabel)).toEqual(['1', '9', '0', undefined]);
  });

  it.each([
    ['approval beats activity', { child: { messages: [approvalTool], is_active: true }, main: { messages: [], is_active: true } }, {}, 'Awaiting approval'],
    ['an active thread', { main: { messages: [], is_active: true } }, { unread: true }, 'Active'],
    ['unread', { main: { messages: [] } }, { unread: true, is_loading: true }, 'Unread'],
    ['loading', { main: { messages: [] } }, { is_loading: true }, 'Loading'],
    ['stopping', { main: { messages: [], is_stopping: true } }, { is_terminating: true }, 'Stopping'],
    ['terminating', { main: { messages: [] } }, { is_terminating: true }, 'Terminating'],
    ['idle', { main: { messages: [] } }, {}, 'Idle'],
  ])('status: %s', (_name, threads, extra, expected) => {
    expect(tabStatus({ id: 's', session: session('s', threads, extra), error: undefined })).toBe(expected);
  });

  it('without a document the status tells loading from a failed subscription', () => {
    expect(tabStatus({ id: 's', session: undefined, error: undefined })).toBe('Loading');
    expect(tabStatus({ id: 's', session: undefined, error: 'No.' })).toBe('Unavailable');
  });

  it('moves by wheel without wrapping', () => {
    expect(wheelTarget(['A', 'B'], 'B', 10)).toBe(NEW_SESSION);
    expect(wheelTarget(['A', 'B'], NEW_SESSION, 10)).toBeUndefined();
    expect(wheelTarget(['A', 'B'], 'A', -10)).toBeUndefined();
    expect(wheelTarget([], NEW_SESSION, 10)).toBeUndefined();
  });
});

describe('remembered tabs', () => {
  beforeEach(() => localStorage.clear());

  function store(value: unknown) {
    localStorage.setItem(STORE_KEY, JSON.stringify(value));
  }

  it('restores tabs, their threads and the active tab', () => {
    store({ settings: { activeTab: 'codex/2' }, tabs: [{ session_id: 'codex/1', thread_id: 't' }, { session_id: 'codex/2' }] });
    const state = restoreClientState('http://host');
    expect(state.openSessionIds).toEqual(['codex/1', 'codex/2']);
    expect(state.activeId).toBe('codex/2');
    expect([...state.selectedThreadIds]).toEqual([['codex/1', 't']]);
  });

  it.each([
    ['a tab that is not remembered', 'codex/9', NEW_SESSION],
    ['the old array form of this origin', JSON.stringify(['http://host', 'codex', '1']), 'codex/1'],
    ['the old array form of another origin', JSON.stringify(['http://other', 'codex', '1']), NEW_SESSION],
  ])('an active tab naming %s', (_name, activeTab, expected) => {
    store({ settings: { activeTab }, tabs: [{ session_id: 'codex/1' }] });
    expect(restoreClientState('http://host').activeId).toBe(expected);
  });

  it('keeps what the page knew of each tab having held a message, and nothing of tabs it knew nothing of', () => {
    store({ tabs: [] });
    saveTabs({
      activeId: 'a',
      openSessionIds: ['a', 'b', 'c'],
      selectedThreadIds: new Map(),
      directories: new Map([['a', '/w']]),
      heldMessages: new Map([
        ['a', false],
        ['b', true],
      ]),
    });
    expect(readStore().tabs).toEqual([{ session_id: 'a', cwd: '/w', held_messages: false }, { session_id: 'b', held_messages: true }, { session_id: 'c' }]);
    expect([...restoreClientState('http://host').heldMessages]).toEqual([
      ['a', false],
      ['b', true],
    ]);
  });

  it('writes the active tab and the tabs with explicit threads only, keeping other settings', () => {
    store({ settings: { fontSize: 15 }, tabs: [] });
    saveTabs({
      activeId: 'b',
      openSessionIds: ['a', 'b'],
      selectedThreadIds: new Map([['b', 't']]),
      directories: new Map(),
      heldMessages: new Map(),
    });
    expect(readStore()).toEqual({
      settings: { fontSize: 15, activeTab: 'b' },
      tabs: [{ session_id: 'a' }, { session_id: 'b', thread_id: 't' }],
    });
  });
});
