import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './load_session_views';
import { App } from '../../src/app';
import { fontStyle } from '../../src/shell/page_style';
import { DOCUMENT_READ_TRIES, unreadableDocument } from '../../src/shell/use_server_notifications';
import { STORE_KEY, readStore } from '../../src/store/local_store';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { act, cleanup, render } from './helpers/render';

const NOT_AVAILABLE = 'The requested method is not available.';

function document_(title?: string) {
  return { agent: 'codex', main_thread_id: 'main', threads: { main: { messages: [] } }, queue: [], title };
}

function start(stored?: unknown) {
  if (stored !== undefined) localStorage.setItem(STORE_KEY, JSON.stringify(stored));
  const factory = socketFactory();
  const view = render(<App openSocket={factory.open} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  return { view, server, factory };
}

function tab(view: { container: HTMLElement }, index: number) {
  return view.container.querySelectorAll<HTMLButtonElement>('.tab-button')[index]!;
}

function text(view: { container: HTMLElement }, selector: string): string | undefined {
  return view.container.querySelector(selector)?.textContent ?? undefined;
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('App connection and tabs', () => {
  it('subscribes every remembered tab on connect and shows the server errors of the New-session page', async () => {
    const { view, server } = start({ settings: {}, tabs: [{ session_id: 'codex/1' }, { session_id: 'codex/2' }] });
    expect(server.fresh().map((frame) => [frame.method, frame.params.session_id])).toEqual([
      ['session.subscribe', 'codex/1'],
      ['session.subscribe', 'codex/2'],
      ['get_agents', undefined],
      ['get_cwd', undefined],
      ['get_sessions', undefined],
    ]);
    await server.fail(server.find('get_agents'), NOT_AVAILABLE);
    await server.reply(server.find('get_cwd'), '/home/me');
    await server.fail(server.find('get_sessions'), NOT_AVAILABLE);
    expect(text(view, '[role=alert]')).toBe(`Error: ${NOT_AVAILABLE}`);
    expect(view.container.querySelector<HTMLInputElement>('.new-session-cwd')!.value).toBe('/home/me');
    expect(view.container.querySelector<HTMLSelectElement>('select')!.disabled).toBe(true);

    await server.fail(server.find('session.subscribe', 'codex/2'), 'The session is being deleted.', -32000);
    const labels = [...view.container.querySelectorAll('.tab-button')].map((tab) => tab.getAttribute('aria-label'));
    expect(labels).toEqual(['1, codex/1, loading', '2, codex/2, unavailable']);
  });

  it('unsubscribes a tab closed before its subscription was answered', async () => {
    const { view, server } = start({ settings: { activeTab: 'codex/1' }, tabs: [{ session_id: 'codex/1' }] });
    act(() => view.container.querySelector<HTMLButtonElement>('.tab-close')!.click());
    expect(server.fresh().filter((frame) => frame.method === 'session.unsubscribe')).toHaveLength(1);
    await server.reply(server.find('session.subscribe', 'codex/1'), null);
    expect(server.fresh().map((frame) => frame.method)).toEqual(['session.unsubscribe']);
    expect(readStore()).toMatchObject({ settings: { activeTab: 'new-session' }, tabs: [] });
  });

  it.each([
    ['session.deleted', { session_id: 'codex/1' }],
    ['session.patch', { session_id: 'codex/1', patch: null }],
  ])('%s closes the tab without unsubscribing and drops it from the list', async (method, params) => {
    const { view, server } = start({ settings: {}, tabs: [{ session_id: 'codex/1' }] });
    await server.reply(server.find('get_sessions'), {
      sessions: [{ session_id: 'codex/1', title: 'One', cwd: '/w', updated_at: 1, open: true, can_delete: true }],
      errors: [],
    });
    await server.notify('session.patch', { session_id: 'codex/1', patch: [{ op: 'replace', path: '', value: document_('One') }] });
    server.fresh();
    await server.notify(method, params);
    expect(view.container.querySelectorAll('.tab-button')).toHaveLength(0);
    expect(view.container.querySelectorAll('.recent-session')).toHaveLength(0);
    expect(server.fresh().map((frame) => frame.method)).not.toContain('session.unsubscribe');
  });

  it('renames a listed session when a patch changes its title, and shows Open for a tab', async () => {
    const { view, server } = start({ settings: {}, tabs: [{ session_id: 'codex/1' }] });
    await server.reply(server.find('get_sessions'), {
      sessions: [
        { session_id: 'codex/1', title: 'Old', cwd: '/w', updated_at: 2, open: true, can_delete: false },
        { session_id: 'codex/2', title: 'Other', cwd: '/w', updated_at: 1, open: true, can_delete: false },
      ],
      errors: [],
    });
    await server.notify('session.patch', { session_id: 'codex/1', patch: [{ op: 'replace', path: '', value: document_('New') }] });
    const rows = [...view.container.querySelectorAll('.recent-session')];
    expect(rows.map((row) => row.querySelector('.recent-session-title')!.textContent)).toEqual(['New', 'Other']);
    expect(rows.map((row) => row.querySelector('.recent-session-state')!.textContent)).toEqual(['Open', 'Running']);
    expect(view.container.querySelector('.tab-button')!.getAttribute('aria-label')).toBe('1, New, idle');
  });

  it('drops a patch for a session without a tab', async () => {
    const { view, server } = start();
    await server.notify('session.patch', { session_id: 'codex/9', patch: [{ op: 'replace', path: '', value: document_() }] });
    expect(view.container.querySelectorAll('.tab-button')).toHaveLength(0);
  });

  it('sends a rename as a slash command and waits for the document to change the title', async () => {
    const { view, server } = start({ settings: { activeTab: 'codex/1' }, tabs: [{ session_id: 'codex/1' }] });
    await server.notify('session.patch', {
      session_id: 'codex/1',
      patch: [{ op: 'replace', path: '', value: { ...document_('Old'), can_set_title: true } }],
    });
    server.fresh();
    act(() => {
      view.container.querySelector('.tab-button')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    });
    const field = view.container.querySelector<HTMLInputElement>('.tab-rename')!;
    act(() => {
      field.value = 'Fresh';
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    const [frame] = server.fresh();
    expect(frame).toMatchObject({ method: 'session.queue_message', params: { session_id: 'codex/1', text: '/rename Fresh' } });
    expect(text(view, '.tab-title')).toBe('Old');
  });
});

describe('a document the page cannot read', () => {
  const unreadable = { agent: 'codex', main_thread_id: 'main', threads: { main: { messages: [] } } };
  const whole = (value: unknown) => [{ op: 'replace', path: '', value }];

  // Connects the next socket the page opens and hands the whole documents to its subscriptions.
  async function connectAgain(factory: ReturnType<typeof socketFactory>) {
    const before = factory.sockets.length;
    await vi.waitFor(() => expect(factory.sockets.length).toBe(before + 1), { timeout: 10_000, interval: 20 });
    act(() => factory.last().open());
    return serverSide(factory.last);
  }
  const subscribed = (server: ReturnType<typeof serverSide>) =>
    server.frames().filter((frame) => frame.method === 'session.subscribe').map((frame) => frame.params.session_id);

  it('is asked for again a few times, then its tab says it cannot be shown and the page stops asking, the other tab unharmed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view, server, factory } = start({ settings: { activeTab: 'codex/1' }, tabs: [{ session_id: 'codex/1' }, { session_id: 'codex/2' }] });
    let current = server;
    for (let attempt = 1; ; attempt += 1) {
      expect(subscribed(current)).toEqual(['codex/1', 'codex/2']);
      await current.notify('session.patch', { session_id: 'codex/2', patch: whole(document_('Other')) });
      await current.notify('session.patch', { session_id: 'codex/1', patch: whole(unreadable) });
      if (attempt === DOCUMENT_READ_TRIES) break;
      // Each failure but the last closes the connection, and the next one subscribes again.
      expect(factory.last().closeCalls).toBe(1);
      current = await connectAgain(factory);
    }
    expect(factory.sockets).toHaveLength(DOCUMENT_READ_TRIES);
    expect(factory.last().closeCalls).toBe(0);
    expect(current.fresh().filter((frame) => frame.method === 'session.unsubscribe').map((frame) => frame.params.session_id)).toEqual(['codex/1']);
    expect(text(view, '.session-placeholder')).toBe(unreadableDocument('Invalid session data'));
    expect(tab(view, 0).getAttribute('aria-label')).toBe('1, codex/1, unavailable');
    expect(tab(view, 1).getAttribute('aria-label')).toBe('2, Other, idle');
    // A patch still on its way is ignored, and a later connection leaves the session alone.
    await current.notify('session.patch', { session_id: 'codex/1', patch: whole(document_('Back')) });
    expect(tab(view, 0).getAttribute('aria-label')).toBe('1, codex/1, unavailable');
    act(() => factory.last().drop());
    expect(subscribed(await connectAgain(factory))).toEqual(['codex/2']);
  });

  it('counts failures in a row only: a patch applied on top of a whole document starts the count again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view, server, factory } = start({ settings: { activeTab: 'codex/1' }, tabs: [{ session_id: 'codex/1' }] });
    let current = server;
    for (let round = 0; round < DOCUMENT_READ_TRIES; round += 1) {
      await current.notify('session.patch', { session_id: 'codex/1', patch: whole(document_('Work')) });
      await current.notify('session.patch', { session_id: 'codex/1', patch: [{ op: 'replace', path: '/title', value: 'Going on' }] });
      // A patch that cannot be applied: the connection starts afresh.
      await current.notify('session.patch', { session_id: 'codex/1', patch: [{ op: 'append', path: '/title', value: 5 }] });
      current = await connectAgain(factory);
    }
    expect(subscribed(current)).toEqual(['codex/1']);
    await current.notify('session.patch', { session_id: 'codex/1', patch: whole(document_('Work')) });
    expect(tab(view, 0).getAttribute('aria-label')).toBe('1, Work, idle');
  });
});

describe('reading marks and closing tabs', () => {
  function unreadDocument(unread: boolean) {
    return {
      ...document_('Work'),
      threads: { main: { messages: [] }, helper: { messages: [], parent_thread_id: 'main' } },
      unread,
    };
  }

  async function twoTabs() {
    const started = start({ settings: { activeTab: 'codex/2' }, tabs: [{ session_id: 'codex/1' }, { session_id: 'codex/2' }] });
    for (const id of ['codex/1', 'codex/2']) {
      await started.server.notify('session.patch', {
        session_id: id,
        patch: [{ op: 'replace', path: '', value: unreadDocument(true) }],
      });
    }
    const loadingFrames = started.server.fresh();
    return { ...started, loadingFrames };
  }

  const markReads = (frames: { method: string; params: Record<string, unknown> }[]) =>
    frames.filter((frame) => frame.method === 'session.mark_read').map((frame) => frame.params.session_id);

  it('marks a selected unread tab read once per unread period', async () => {
    const { view, server, loadingFrames } = await twoTabs();
    // The tab in view is read as soon as its document arrives; the other waits to be shown.
    expect(markReads(loadingFrames)).toEqual(['codex/2']);
    act(() => tab(view, 0).click());
    expect(markReads(server.fresh())).toEqual(['codex/1']);
    act(() => tab(view, 1).click());
    act(() => tab(view, 0).click());
    expect(markReads(server.fresh())).toEqual([]);
    // The server confirms; the next unread period may be marked again.
    await server.notify('session.patch', { session_id: 'codex/1', patch: [{ op: 'replace', path: '/unread', value: false }] });
    await server.notify('session.patch', { session_id: 'codex/1', patch: [{ op: 'replace', path: '/unread', value: true }] });
    act(() => tab(view, 1).click());
    act(() => tab(view, 0).click());
    expect(markReads(server.fresh())).toEqual(['codex/1']);
  });

  it('does not mark a session read while a child thread is shown', async () => {
    const { view, server } = await twoTabs();
    act(() => tab(view, 1).click());
    const menuEntry = () =>
      [...document.querySelectorAll<HTMLButtonElement>('.action-popup-item')].find((item) => item.textContent === 'helper')!;
    act(() => menuEntry().click());
    act(() => tab(view, 0).click());
    act(() => tab(view, 1).click());
    expect(markReads(server.fresh())).toEqual(['codex/1']);
  });

  it('closing a tab forgets its subscription error, so a reopened tab starts clean', async () => {
    const { view, server } = start({ settings: { activeTab: 'codex/1' }, tabs: [{ session_id: 'codex/1' }] });
    await server.fail(server.find('session.subscribe', 'codex/1'), 'The session is being deleted.', -32000);
    expect(tab(view, 0).getAttribute('aria-label')).toBe('1, codex/1, unavailable');
    act(() => view.container.querySelector<HTMLButtonElement>('.tab-close')!.click());
    await server.reply(server.find('get_sessions'), {
      sessions: [{ session_id: 'codex/1', title: null, cwd: '/w', updated_at: 1, open: false, can_delete: false }],
      errors: [],
    });
    act(() => view.container.querySelector<HTMLButtonElement>('.recent-session-open')!.click());
    expect(tab(view, 0).getAttribute('aria-label')).toBe('1, codex/1, loading');
  });
});

describe('page style', () => {
  it.each([
    ['code', 'lilex', 13, '"Lilex Variable", monospace', '13px'],
    ['ibm-plex-sans', 'monospace', 13, '"IBM Plex Sans", sans-serif', `${0.94 * 13}px`],
  ])('body font %s', (bodyFont, codeFont, fontSize, body, mono) => {
    expect(fontStyle({ bodyFont, codeFont, fontSize })).toMatchObject({ bodyFont: body, monoFontSize: mono, uiFontSize: '13px' });
  });

  it('follows a change of the browser colour preference under the system mode', () => {
    let dark = false;
    const listeners: (() => void)[] = [];
    vi.stubGlobal('matchMedia', () => ({
      get matches() {
        return dark;
      },
      addEventListener: (_type: string, listener: () => void) => listeners.push(listener),
      removeEventListener: () => undefined,
    }));
    localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { colorScheme: 'no-such-scheme' }, tabs: [] }));
    const view = render(<App openSocket={socketFactory().open} />);
    const shell = view.container.querySelector<HTMLElement>('.app-shell')!;
    const root = document.documentElement;
    const colour = (name: string) => root.style.getPropertyValue(name);
    expect(shell.dataset.colorMode).toBe('light');
    expect(shell.dataset.colorScheme).toBe('ayu');
    expect([colour('--theme-neutral'), colour('--theme-ink'), colour('--theme-diff-delete')]).toEqual(['#fcfcfc', '#5c6166', '#ff7383']);
    dark = true;
    act(() => listeners.forEach((listener) => listener()));
    expect(shell.dataset.colorMode).toBe('dark');
    expect(root.dataset.colorMode).toBe('dark');
    expect(root.style.colorScheme).toBe('dark');
    expect([colour('--theme-neutral'), colour('--theme-ink'), colour('--theme-diff-delete')]).toEqual(['#10141c', '#bfbdb6', '#f26d78']);
    vi.unstubAllGlobals();
  });
});
