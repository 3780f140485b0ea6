import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Thread } from '../../src/documents/session_document';
import type { SessionRecord } from '../../src/documents/session_patch';
import { brokenMessages, queueEntry, sessionRecord, threadRecords } from './helpers/documents';
import { pendingControlKey } from '../../src/protocol/client_sender';
import { MESSAGE_UNREADABLE } from '../../src/transcript/message_boundary';
import { Transcript, type TranscriptProps } from '../../src/transcript/transcript';
import { textMessage, toolMessage } from './helpers/messages';
import { TEST_PALETTE } from './helpers/palette';
import { act, cleanup, render } from './helpers/render';

afterEach(cleanup);

function session(main: Partial<Thread> = {}, fields: Partial<SessionRecord> = {}): SessionRecord {
  return sessionRecord({
    id: 's1',
    agent: 'claude',
    main_thread_id: 'main',
    title: 'Fix the parser',
    is_loading: false,
    can_continue: false,
    can_relaunch: false,
    is_terminating: false,
    queue: [],
    threads: threadRecords({
      main: { messages: [textMessage('m1', 'Hello **there**', 'user'), toolMessage({ id: 't1', command: 'ls' })], cwd: '/w', error: null, ...main },
      child: { messages: [textMessage('c1', 'child work')], name: 'Explore', can_stop: true, error: null },
    }),
    ...fields,
  });
}

function show(overrides: Partial<TranscriptProps> = {}) {
  const props: TranscriptProps = {
    session: session(),
    threadId: 'main',
    visible: true,
    scheme: TEST_PALETTE,
    commandNotice: null,
    connectionError: '',
    connectionStatus: null,
    pendingControls: new Set(),
    onCancel: vi.fn(),
    onContinue: vi.fn(),
    onRelaunch: vi.fn(),
    onDecision: vi.fn(),
    onDiffControls: vi.fn(),
    onRemoveQueuedMessage: vi.fn(),
    onReadFile: vi.fn(),
    ...overrides,
  };
  const { container } = render(<Transcript {...props} />);
  const rows = () => [...container.querySelectorAll('.transcript-status')].map((row) => row.textContent);
  const buttons = () => [...container.querySelectorAll('.conversation-actions button')].map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);
  return { container, props, rows, buttons };
}

describe('Transcript', () => {
  it('draws every message of the thread in order with its role and type', () => {
    const { container } = show();
    const section = container.querySelector('section.transcript')!;
    expect(section.getAttribute('aria-label')).toBe('Fix the parser conversation transcript');
    expect(section.hasAttribute('data-active')).toBe(true);
    const articles = [...container.querySelectorAll('article.transcript-message')];
    expect(articles.map((a) => [a.getAttribute('data-message-id'), a.getAttribute('data-role'), a.getAttribute('data-type')])).toEqual([
      ['m1', 'user', 'text'],
      ['t1', 'assistant', 'tool'],
    ]);
    expect(articles[0]!.querySelector('.message strong')?.textContent).toBe('there');
    expect(articles[1]!.querySelector('.tool-card')).not.toBeNull();
  });

  it('shows Thinking before the error, and a command notice equal to the error once', () => {
    const { rows } = show({ session: session({ is_thinking: true, error: 'Claude Code exited.' }), commandNotice: 'Claude Code exited.' });
    expect(rows()).toEqual(['Thinking', 'Claude Code exited.']);
  });

  it('hides the actions while disconnected and shows a connection error in place of the status', () => {
    const live = session({ can_stop: true }, { can_continue: true, can_relaunch: true });
    expect(show({ session: live }).buttons()).toEqual([['EStop', false], ['EnterContinue', false], ['Relaunch', false]]);
    cleanup();
    const down = show({ session: live, connectionStatus: 'Server disconnected' });
    expect([down.rows(), down.buttons()]).toEqual([['Server disconnected'], []]);
    cleanup();
    const failed = show({ session: live, connectionStatus: 'Server disconnected', connectionError: 'Could not connect.' });
    expect([failed.rows(), failed.buttons()]).toEqual([['Could not connect.'], []]);
    cleanup();
    const erroring = show({ session: live, connectionError: 'Could not connect.' });
    expect(erroring.buttons()).toHaveLength(3);
  });

  it('disables Stop while stopping or while the stop is in flight', () => {
    const stopKey = pendingControlKey({ type: 'session.stop', session_id: 's1', thread_id: 'main' })!;
    expect(show({ session: session({ can_stop: false, is_stopping: true }) }).buttons()).toEqual([['EStop', true]]);
    cleanup();
    const inFlight = show({ session: session({ can_stop: true }), pendingControls: new Set([stopKey]) });
    expect(inFlight.buttons()).toEqual([['EStop', true]]);
  });

  it('gives a child thread no Continue, Relaunch or queue, and names it after the thread', () => {
    const queued = queueEntry('q1', 'later');
    const { container, buttons } = show({
      session: session({}, { can_continue: true, can_relaunch: true, queue: [queued] }),
      threadId: 'child',
    });
    expect(buttons()).toEqual([['EStop', false]]);
    expect(container.querySelector('.queued-messages')).toBeNull();
    expect(container.querySelector('section.transcript')!.getAttribute('aria-label')).toBe('Explore conversation transcript');
  });

  it('lists queued messages and removes only the ones not yet sent', () => {
    const queue = [queueEntry('q1', 'first', true), queueEntry('q2', '/model opus')];
    const { container, props } = show({ session: session({}, { queue }) });
    const entries = [...container.querySelectorAll('article.queued-message')];
    expect(entries.map((entry) => entry.textContent)).toEqual(['first', '/model opus']);
    expect(entries[0]!.querySelector('.queued-message-remove')).toBeNull();
    act(() => (entries[1]!.querySelector('.queued-message-remove') as HTMLButtonElement).click());
    expect(props.onRemoveQueuedMessage).toHaveBeenCalledWith('q2');
  });

  it('marks the answer of a held-back or in-flight decision as pending on its card only', () => {
    const asking = (id: string) => toolMessage({ id, command: 'rm x', needs_approval: true });
    const doc = session({ messages: [asking('t1'), asking('t2')] });
    const { container } = show({
      session: doc,
      pendingPermissionId: 't1',
      heldAnswers: new Set(['t2']),
    });
    const allow = [...container.querySelectorAll('.allow-action')].map((b) => [(b as HTMLButtonElement).disabled, b.textContent]);
    expect(allow).toEqual([[false, 'QAllow'], [true, 'Allow']]);
  });

  it('hides itself from the page and assistive technology when not visible', () => {
    const section = show({ visible: false }).container.querySelector('section.transcript')!;
    expect([section.hasAttribute('data-active'), section.getAttribute('aria-hidden'), section.hasAttribute('inert')]).toEqual([false, 'true', true]);
  });

  it('draws a record it cannot read as a notice in its own place and keeps the rest of the thread and the queue', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // A null record, a text that is no string, and a queued entry whose images are null.
    const numberText = { ...textMessage('bad2', ''), text: 42 };
    const thread = (messages: unknown[]) => session({ messages: brokenMessages(messages) });
    const messages = [textMessage('m1', 'before'), null, numberText, toolMessage({ id: 't3', command: 'ls' }), textMessage('m4', 'after')];
    const queue = brokenMessages([{ ...queueEntry('q1', 'queued text'), images: null }, null]) as unknown as SessionRecord['queue'];
    const { props, container } = show({ session: { ...thread(messages), queue } });
    const notices = () => [...container.querySelectorAll('.message-unreadable')];
    expect(notices()).toHaveLength(3);
    expect(notices().every((notice) => notice.getAttribute('role') === 'alert' && notice.textContent!.startsWith(MESSAGE_UNREADABLE))).toBe(true);
    const drawn = [...container.querySelectorAll('section.transcript > article.transcript-message')].map((article) => [
      article.getAttribute('data-message-id'),
      article.querySelector('.message-unreadable') !== null,
    ]);
    expect(drawn).toEqual([
      ['m1', false],
      [null, true],
      ['bad2', true],
      ['t3', false],
      ['m4', false],
    ]);
    expect(container.querySelector('[data-message-id="t3"] .tool-card')).not.toBeNull();
    expect(container.querySelector('[data-message-id="m4"] .message')!.textContent).toBe('after');
    // A null images list is no images: the queued text is drawn; the null entry keeps its place.
    const queued = [...container.querySelectorAll('article.queued-message')];
    expect(queued.map((entry) => [entry.querySelector('.message')?.textContent ?? null, entry.querySelector('.message-unreadable') !== null])).toEqual([
      ['queued text', false],
      [null, true],
    ]);
    // A later patch that mends the records draws them as what they are.
    cleanup();
    const mended = render(<Transcript {...props} session={thread(messages)} />);
    mended.rerender(<Transcript {...props} session={thread([messages[0], textMessage('m2', 'mended'), { ...numberText, text: '42' }, messages[3], messages[4]])} />);
    expect(mended.container.querySelectorAll('.message-unreadable')).toHaveLength(0);
    expect(mended.container.querySelector('[data-message-id="bad2"] .message')?.textContent).toBe('42');
  });
});
