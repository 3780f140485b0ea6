import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './load_session_views';
import { App } from '../../src/app';
import type { QueueEntry } from '../../src/documents/session_document';
import { STORE_KEY, readStore } from '../../src/store/local_store';
import { queueEntry, sessionRecord, threadRecords } from './helpers/documents';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { act, cleanup, render } from './helpers/render';

const OLD = 'codex/old';
const NEW = 'codex/new';
const FOLDER = '/home/me/project';
/** A tab the page made a session for and saw no prompt of, with its folder. */
const UNPROMPTED = { session_id: OLD, cwd: FOLDER, held_messages: false };

function start(tabs: unknown[]) {
  localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { activeTab: OLD }, tabs }));
  const factory = socketFactory();
  const view = render(<App openSocket={factory.open} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  return { view, server, factory };
}

// The document of a session reopened after the server restarted: its folder is not
// known to the server any more, and its agent holds nothing of it.
function neverSaved(queue: QueueEntry[] = []) {
  const { id: _id, ...document } = sessionRecord({
    agent: 'codex',
    main_thread_id: 'old',
    threads: threadRecords({ old: { error: 'This session was never saved.' } }),
    queue,
    never_saved: true,
  });
  return document;
}

// The document of the new session that takes the tab.
function renewed() {
  return { ...neverSaved(), main_thread_id: 'new', threads: threadRecords({ new: { cwd: FOLDER } }), never_saved: false };
}

const tabLabels = (view: { container: HTMLElement }) =>
  [...view.container.querySelectorAll('.tab-button')].map((tab) => tab.getAttribute('aria-label')?.split(',')[1]?.trim());

/** The active tab's draft, as its composer shows it. */
function shownDraft(view: { container: HTMLElement }) {
  act(() => view.container.querySelector<HTMLButtonElement>('.mode-switch')!.click());
  return view.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Prompt"]')!.value;
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('A tab whose session its agent never saved', () => {
  it('is replaced in its place by a new session in its folder, whose draft gets the prompts that waited', async () => {
    const { view, server } = start([{ session_id: 'codex/first' }, UNPROMPTED, { session_id: 'codex/last' }]);
    // Only the tab known never to have held a message says so.
    expect(server.find('session.subscribe', 'codex/first').params).toEqual({ session_id: 'codex/first' });
    expect(server.find('session.subscribe', OLD).params).toEqual({ session_id: OLD, held_messages: false });
    await server.reply(server.find('session.subscribe', OLD), { success: true });
    const waiting = [queueEntry('q1', 'typed while it opened'), queueEntry('q2', 'and then this')];
    await server.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved(waiting) }] });

    const creation = server.find('create_session');
    expect(creation.params).toEqual({ agent_id: 'codex', cwd: FOLDER });
    server.fresh();
    await server.reply(creation, { session_id: NEW });
    expect(server.fresh().map((frame) => [frame.method, frame.params.session_id])).toEqual([['session.unsubscribe', OLD]]);
    expect(tabLabels(view)).toEqual(['codex/first', NEW, 'codex/last']);
    expect(readStore()).toMatchObject({
      settings: { activeTab: NEW },
      tabs: [{ session_id: 'codex/first' }, { session_id: NEW, cwd: FOLDER, held_messages: false }, { session_id: 'codex/last' }],
    });

    // The new session's document is the tab's, and nothing is asked for twice.
    await server.notify('session.patch', { session_id: NEW, patch: [{ op: 'replace', path: '', value: renewed() }] });
    expect(shownDraft(view)).toBe('typed while it opened\n\nand then this');
    expect(server.fresh().filter((frame) => frame.method === 'create_session' || frame.method === 'session.queue_message')).toEqual([]);
  });

  it('is asked for again on the next connection when the connection ends before the answer', async () => {
    const { view, server, factory } = start([UNPROMPTED]);
    await server.reply(server.find('session.subscribe', OLD), { success: true });
    await server.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved() }] });
    expect(server.find('create_session').params).toEqual({ agent_id: 'codex', cwd: FOLDER });

    const count = factory.sockets.length;
    act(() => factory.last().drop());
    await vi.waitFor(() => expect(factory.sockets.length).toBe(count + 1), { timeout: 10_000, interval: 20 });
    act(() => factory.last().open());
    const again = serverSide(factory.last);
    await again.reply(again.find('session.subscribe', OLD), { success: true });
    await again.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved() }] });
    const creation = again.find('create_session');
    expect(creation.params).toEqual({ agent_id: 'codex', cwd: FOLDER });
    await again.reply(creation, { session_id: NEW });
    expect(tabLabels(view)).toEqual([NEW]);
  });

  // A session the page cannot vouch for may be saved where its agent does not look now.
  it.each([
    ['remembered by an older page', { session_id: OLD, cwd: FOLDER }],
    ['that held messages', { session_id: OLD, cwd: FOLDER, held_messages: true }],
  ])('stays, showing why, for a tab %s', async (_name, tab) => {
    const { view, server } = start([tab]);
    expect(server.find('session.subscribe', OLD).params).toEqual({ session_id: OLD });
    await server.reply(server.find('session.subscribe', OLD), { success: true });
    await server.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved() }] });
    expect(server.fresh().filter((frame) => frame.method === 'create_session')).toEqual([]);
    expect(tabLabels(view)).toEqual([OLD]);
    expect(view.container.textContent).toContain('This session was never saved.');
  });

  it('stays, showing why, when the page does not know its folder', async () => {
    const { view, server } = start([{ session_id: OLD, held_messages: false }]);
    await server.reply(server.find('session.subscribe', OLD), { success: true });
    await server.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved() }] });
    expect(server.fresh().filter((frame) => frame.method === 'create_session')).toEqual([]);
    expect(tabLabels(view)).toEqual([OLD]);
  });

  it('lets the new session go when its tab was closed before it came', async () => {
    const { view, server } = start([UNPROMPTED, { session_id: 'codex/other' }]);
    await server.reply(server.find('session.subscribe', OLD), { success: true });
    await server.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved() }] });
    const creation = server.find('create_session');
    act(() => view.container.querySelector<HTMLButtonElement>('[aria-label^="Close"]')!.click());
    expect(tabLabels(view)).toEqual(['codex/other']);
    server.fresh();
    await server.reply(creation, { session_id: NEW });
    expect(server.fresh().map((frame) => [frame.method, frame.params.session_id])).toEqual([['session.unsubscribe', NEW]]);
    expect(tabLabels(view)).toEqual(['codex/other']);
  });

  it('gives the tab back its error when the new session cannot start', async () => {
    const { view, server } = start([UNPROMPTED]);
    await server.reply(server.find('session.subscribe', OLD), { success: true });
    await server.notify('session.patch', { session_id: OLD, patch: [{ op: 'replace', path: '', value: neverSaved() }] });
    await server.fail(server.find('create_session'), 'Could not create the session working directory.', -32000);
    expect(tabLabels(view)).toEqual([OLD]);
    expect(view.container.textContent).toContain('Could not create the session working directory.');
  });
});
