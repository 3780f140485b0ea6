import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STORE_KEY } from '../../src/store/local_store';
import { textMessage } from './helpers/messages';

// The session views are a module of their own that the page fetches after its first
// view. Each test starts from a fresh module registry (React and the render helpers
// included, so that the page and the test share one React) with that module held
// back until the test lets it through: the page is seen before and after it arrives.
type Helpers = typeof import('./helpers/render');
let helpers: Helpers | undefined;
let requested = 0;
let release: () => void = () => undefined;
// Set by a test: every fetch of the module fails, as when its file is gone.
let unavailable = false;
// The page's own loader, to wait for a fetch the test let through to finish.
let pageLoad: (() => Promise<unknown>) | undefined;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
  requested = 0;
  unavailable = false;
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  vi.resetModules();
  vi.doMock('../../src/shell/session_views', async (importOriginal) => {
    requested += 1;
    if (unavailable) throw new TypeError('Failed to fetch dynamically imported module');
    await gate;
    return importOriginal();
  });
});
afterEach(async () => {
  helpers?.cleanup();
  helpers = undefined;
  // The mocker keeps a mocked module's exports across vi.resetModules(); it drops them
  // only as the unmock and the next test's mock take effect, at that test's first
  // import. A fetch still on its way then would store this test's module after that,
  // and the next page would get it at once, without its own gate ever asked. So the
  // fetch this page started is let through and landed here, while its mock stands.
  release();
  if (requested > 0) await pageLoad?.().catch(() => undefined);
  pageLoad = undefined;
  vi.doUnmock('../../src/shell/session_views');
  vi.restoreAllMocks();
});

async function startPage(storedTabs: string[]) {
  if (storedTabs.length > 0) {
    localStorage.setItem(
      STORE_KEY,
      JSON.stringify({ settings: { activeTab: storedTabs[0] }, tabs: storedTabs.map((id) => ({ session_id: id })) }),
    );
  }
  helpers = await import('./helpers/render');
  const { act, render } = helpers;
  const { serverSide } = await import('./helpers/fake_server');
  const { socketFactory } = await import('./helpers/fake_socket');
  const { App } = await import('../../src/app');
  const { loadSessionViews } = await import('../../src/shell/lazy_session_views');
  pageLoad = loadSessionViews;
  const factory = socketFactory();
  // A first render that suspends runs its effects only within an awaited act.
  let view: ReturnType<typeof render> | undefined;
  await act(async () => {
    view = render(<App openSocket={factory.open} />);
  });
  const server = serverSide(factory.last);
  await act(async () => factory.last().open());
  return { view: view!, server, act };
}

const WAIT = { timeout: 20_000 };

describe('the session views arrive after the first view', () => {
  it('draws the tab bar and a New-session form that takes input without them, then fetches them unasked', async () => {
    const { view, act } = await startPage([]);
    const field = view.container.querySelector<HTMLInputElement>('.new-session-form input.new-session-cwd');
    expect(field).not.toBeNull();
    expect(field!.disabled).toBe(false);
    expect(view.container.querySelector('[role="tablist"], .tab-bar')).not.toBeNull();
    // Fetched once the first view stands, with no tab asking for it.
    await vi.waitFor(() => expect(requested).toBe(1), WAIT);
    expect(view.container.querySelector('section.transcript')).toBeNull();
    await act(async () => release());
  });

  it('shows a tab that opened before they arrived once they have, and nothing broken meanwhile', async () => {
    const id = 'claude-code/1';
    const { view, server, act } = await startPage([id]);
    await server.reply(server.find('session.subscribe', id), { success: true });
    const document = {
      agent: 'claude-code',
      title: 'Tidy up',
      main_thread_id: 'main',
      threads: { main: { messages: [textMessage('u1', 'Tidy the module', 'user'), textMessage('a1', 'Looking at it now.')] } },
      queue: [],
    };
    await server.notify('session.patch', { session_id: id, patch: [{ op: 'replace', path: '', value: document }] });
    expect(view.container.querySelector('section.transcript')).toBeNull();
    expect(view.container.querySelector('.app-shell')).not.toBeNull();

    await act(async () => release());
    await vi.waitFor(() => expect(view.container.querySelector('section.transcript')).not.toBeNull(), WAIT);
    expect(view.container.querySelector('section.transcript')!.textContent).toContain('Looking at it now.');
    expect(requested).toBe(1);
  });
});

describe('session views that cannot be loaded', () => {
  it('are asked for a few times with a pause, then the main area says so and offers a reload; drawing asks for nothing more', async () => {
    unavailable = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view, server, act } = await startPage(['claude-code/1']);
    const { SESSION_VIEWS_FAILED, SESSION_VIEWS_RETRY_DELAYS_MS } = await import('../../src/shell/lazy_session_views');
    const alert = () => view.container.querySelector('main [role="alert"]');
    await vi.waitFor(() => expect(alert()?.textContent).toContain(SESSION_VIEWS_FAILED), WAIT);
    expect(requested).toBe(SESSION_VIEWS_RETRY_DELAYS_MS.length + 1);
    // New documents draw the page again; the module is not asked for again.
    await server.reply(server.find('session.subscribe', 'claude-code/1'), { success: true });
    await server.notify('session.patch', {
      session_id: 'claude-code/1',
      patch: [{ op: 'replace', path: '', value: { agent: 'claude-code', main_thread_id: 'main', threads: { main: { messages: [] } }, queue: [] } }],
    });
    await act(async () => undefined);
    expect(requested).toBe(SESSION_VIEWS_RETRY_DELAYS_MS.length + 1);
    expect(alert()?.querySelector('button')?.textContent).toBe('Reload');
  });

  const sessionDocument = (title: string) => ({
    agent: 'claude-code',
    title,
    main_thread_id: 'main',
    threads: { main: { messages: [textMessage(`${title}-1`, `The ${title} conversation.`)] } },
    queue: [],
  });

  it('forgets a failed preload: a tab opened later asks for them again and shows', async () => {
    unavailable = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view, server, act } = await startPage([]);
    const { SESSION_VIEWS_RETRY_DELAYS_MS } = await import('../../src/shell/lazy_session_views');
    await vi.waitFor(() => expect(requested).toBe(SESSION_VIEWS_RETRY_DELAYS_MS.length + 1), WAIT);
    // The last attempt's failure reaches the preload.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    unavailable = false;
    release();
    await server.reply(server.find('get_sessions'), {
      sessions: [{ session_id: 'claude-code/1', title: 'Later', cwd: '/w', updated_at: 1, open: true, can_delete: false }],
      errors: [],
    });
    await act(async () => view.container.querySelector<HTMLButtonElement>('.recent-session-open')!.click());
    await server.reply(server.find('session.subscribe', 'claude-code/1'), { success: true });
    await server.notify('session.patch', { session_id: 'claude-code/1', patch: [{ op: 'replace', path: '', value: sessionDocument('Later') }] });
    await vi.waitFor(() => expect(view.container.querySelector('section.transcript')?.textContent).toContain('The Later conversation.'), WAIT);
    expect(view.container.querySelector('main [role="alert"]')).toBeNull();
    expect(requested).toBe(SESSION_VIEWS_RETRY_DELAYS_MS.length + 2);
  });

  it('keeps the failure for its tab, and another tab asks for them again', async () => {
    unavailable = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { view, server, act } = await startPage(['claude-code/1', 'claude-code/2']);
    const { SESSION_VIEWS_FAILED, SESSION_VIEWS_RETRY_DELAYS_MS } = await import('../../src/shell/lazy_session_views');
    const tries = SESSION_VIEWS_RETRY_DELAYS_MS.length + 1;
    for (const id of ['claude-code/1', 'claude-code/2']) {
      await server.reply(server.find('session.subscribe', id), { success: true });
      await server.notify('session.patch', { session_id: id, patch: [{ op: 'replace', path: '', value: sessionDocument(id.slice(-1)) }] });
    }
    const alert = () => view.container.querySelector('main [role="alert"]');
    await vi.waitFor(() => expect(alert()?.textContent).toContain(SESSION_VIEWS_FAILED), WAIT);
    const tabButton = (index: number) => view.container.querySelectorAll<HTMLButtonElement>('.tab-button')[index]!;
    // The New-session page and the same tab again ask for nothing.
    await act(async () => view.container.querySelector<HTMLButtonElement>('.new-session-tab')!.click());
    await act(async () => tabButton(0).click());
    expect([requested, alert()?.textContent?.includes(SESSION_VIEWS_FAILED)]).toEqual([tries, true]);
    unavailable = false;
    release();
    await act(async () => tabButton(1).click());
    await vi.waitFor(() => expect(view.container.querySelector('section.transcript[data-active]')?.textContent).toContain('The 2 conversation.'), WAIT);
    expect([requested, alert()]).toEqual([tries + 1, null]);
  });
});

describe('an error of the session views that is no failed load', () => {
  it('costs only the part it happens in, which is drawn again from the next document', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    release();
    const { view, server, act } = await startPage(['claude-code/1']);
    const { SESSION_VIEWS_FAILED } = await import('../../src/shell/lazy_session_views');
    const { SESSION_BAR_UNREADABLE } = await import('../../src/shell/session_views');
    // The session bar cannot measure itself.
    let broken = true;
    const measure = Element.prototype.getBoundingClientRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (broken && this.classList.contains('session-bar')) throw new Error('The session bar could not be measured.');
      return measure.call(this);
    });
    await server.reply(server.find('session.subscribe', 'claude-code/1'), { success: true });
    const document = { agent: 'claude-code', title: 'Work', main_thread_id: 'main', threads: { main: { messages: [textMessage('m1', 'Still readable.')] } }, queue: [] };
    await server.notify('session.patch', { session_id: 'claude-code/1', patch: [{ op: 'replace', path: '', value: document }] });
    await vi.waitFor(() => expect(view.container.querySelector('.session-bar')?.textContent).toContain(SESSION_BAR_UNREADABLE), WAIT);
    expect(view.container.querySelector('section.transcript[data-active]')?.textContent).toContain('Still readable.');
    expect(view.container.textContent).not.toContain(SESSION_VIEWS_FAILED);
    broken = false;
    await server.notify('session.patch', { session_id: 'claude-code/1', patch: [{ op: 'replace', path: '/title', value: 'Work again' }] });
    await act(async () => undefined);
    expect(view.container.querySelector('.session-bar .mode-switch')).not.toBeNull();
    expect(view.container.querySelector('.session-bar')?.textContent).not.toContain(SESSION_BAR_UNREADABLE);
  });
});
