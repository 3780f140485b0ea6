import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './load_session_views';
import { App } from '../../src/app';
import { deletionQuestion, indexSessions, keepsRowInPlace, matchingSessions, type ListedSession } from '../../src/new_session/recent_sessions';
import { LIST_REFRESH_MS } from '../../src/new_session/use_new_session_actions';
import { HOLD_LIMIT_MS, HOLD_REST_MS } from '../../src/new_session/use_steady_list';
import { INITIAL_SHELL_STATE, shellReducer } from '../../src/shell/shell_state';
import { STORE_KEY, readStore } from '../../src/store/local_store';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { act, cleanup, render } from './helpers/render';

function entry(session_id: string, fields: Partial<ListedSession> = {}): ListedSession {
  return { session_id, title: null, cwd: '/w', updated_at: null, open: false, can_delete: true, ...fields };
}

function start(stored?: unknown) {
  if (stored !== undefined) localStorage.setItem(STORE_KEY, JSON.stringify(stored));
  const factory = socketFactory();
  const view = render(<App openSocket={factory.open} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  return { view, server, factory };
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const titles = (view: { container: HTMLElement }) =>
  [...view.container.querySelectorAll('.recent-session-title')].map((title) => title.textContent);

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('the Agent field', () => {
  const selectText = (view: { container: HTMLElement }) =>
    [...view.container.querySelectorAll('.fit-select option')].map((option) => option.textContent);

  it('says why it is empty: loading first, then that no agent program was found', async () => {
    const { view, server } = start();
    expect(selectText(view)).toEqual(['Loading agents']);
    expect(view.container.querySelector('.new-session-note')).toBeNull();
    await server.reply(server.find('get_agents'), []);
    expect(selectText(view)).toEqual(['No agent found']);
    expect(view.container.querySelector('.new-session-note')!.textContent).toMatch(/^No agent program was found\./);
    expect(view.container.querySelector<HTMLSelectElement>('.fit-select select')!.disabled).toBe(true);
  });

  it('shows the agents once they are named, and no note', async () => {
    const { view, server } = start();
    await server.reply(server.find('get_agents'), ['codex', 'claude-code']);
    expect(selectText(view)).toEqual(['Codex', 'Claude Code']);
    expect(view.container.querySelector('.new-session-note')).toBeNull();
  });

  it('nests no label inside another label', () => {
    const { view } = start();
    expect(view.container.querySelectorAll('label label')).toHaveLength(0);
    expect(view.container.querySelector<HTMLInputElement>('.new-session-cwd')!.labels![0]!.textContent).toBe('Working directory');
  });
});

describe('recent-session search and order', () => {
  const sessions = [
    entry('codex/a', { title: 'Fix Parser', cwd: '/src/lexer' }),
    entry('codex/b', { title: 'parser notes', cwd: '/tmp' }),
    entry('claude-code/c', { title: null, cwd: '/src/lexer', updated_at: '2026-01-02T00:00:00Z' }),
  ];

  it.each([
    ['', ['claude-code/c', 'codex/a', 'codex/b']],
    ['  PARSER\tlexer ', ['codex/a']],
    ['claude lexer', ['claude-code/c']],
    ['nothing', []],
  ])('search %j', (search, expected) => {
    expect(matchingSessions(indexSessions(sessions), search).map((session) => session.session_id)).toEqual(expected);
  });

  it('puts undated sessions last in the server order, newest dated first', () => {
    const list = [entry('x/1'), entry('x/2', { updated_at: 5 }), entry('x/3'), entry('x/4', { updated_at: 9 }), entry('x/5', { updated_at: 'not a date' })];
    expect(matchingSessions(indexSessions(list), '').map((session) => session.session_id)).toEqual(['x/4', 'x/2', 'x/1', 'x/3', 'x/5']);
  });
});

describe('New-session page', () => {
  it('keeps a remembered directory and starts a session with the trimmed one', async () => {
    const { view, server } = start({ settings: { workingDirectory: '/mine', defaultAgentId: 'codex' }, tabs: [] });
    await server.reply(server.find('get_agents'), ['claude-code', 'codex']);
    await server.reply(server.find('get_cwd'), '/server');
    const field = view.container.querySelector<HTMLInputElement>('.new-session-cwd')!;
    expect(field.value).toBe('/mine');
    expect(view.container.querySelector<HTMLSelectElement>('select')!.value).toBe('codex');
    type(field, '  /work/new  ');
    server.fresh();
    act(() => view.container.querySelector<HTMLButtonElement>('.new-session-start')!.click());
    const [create] = server.fresh();
    expect(create).toMatchObject({ method: 'create_session', params: { agent_id: 'codex', cwd: '/work/new' } });
    expect(readStore().settings.workingDirectory).toBe('/work/new');
    expect(view.container.querySelector<HTMLButtonElement>('.new-session-start')!.disabled).toBe(true);
    // However long the agent takes to start, the page says that it is starting.
    expect(view.container.querySelector('[role=status]')!.textContent).toMatch(/^Starting the agent/);

    await server.reply(create!, { session_id: 'codex/new' });
    expect(view.container.querySelector('.new-session-starting')).toBeNull();
    expect(readStore()).toMatchObject({ settings: { activeTab: 'codex/new' }, tabs: [{ session_id: 'codex/new' }] });
    expect(view.container.querySelector('.session-placeholder')!.textContent).toBe('Loading session');
  });

  it('shows a failed creation and keeps the form filled', async () => {
    const { view, server } = start();
    await server.reply(server.find('get_agents'), ['codex']);
    await server.reply(server.find('get_cwd'), '/server');
    expect(view.container.querySelector<HTMLInputElement>('.new-session-cwd')!.value).toBe('/server');
    act(() => view.container.querySelector<HTMLButtonElement>('.new-session-start')!.click());
    expect(view.container.querySelector('.new-session-starting')).not.toBeNull();
    await server.fail(server.find('create_session'), 'Could not create the session working directory.', -32000);
    expect(view.container.querySelector('.new-session-starting')).toBeNull();
    expect(view.container.querySelector('[role=alert]')!.textContent).toBe('Could not create the session working directory.');
    expect(view.container.querySelector<HTMLInputElement>('.new-session-cwd')!.value).toBe('/server');
  });

  it('reopens a listed session as a subscribed tab', async () => {
    const { view, server } = start();
    await server.reply(server.find('get_sessions'), { sessions: [entry('codex/1', { title: 'Old work', open: true })], errors: [] });
    expect(view.container.querySelector('.recent-session-state')!.textContent).toBe('Running');
    server.fresh();
    act(() => view.container.querySelector<HTMLButtonElement>('.recent-session-open')!.click());
    expect(server.fresh()).toMatchObject([{ method: 'session.subscribe', params: { session_id: 'codex/1' } }]);
    expect(view.container.querySelector('.tab-button')!.getAttribute('aria-label')).toBe('1, codex/1, loading');
  });

  it('shows list errors one per line and the empty and no-match texts', async () => {
    const { view, server } = start();
    await server.reply(server.find('get_sessions'), { sessions: [], errors: ['Codex failed.', 'Claude Code failed.'] });
    expect(view.container.querySelector('[role=alert]')!.textContent).toBe('Codex failed.\nClaude Code failed.');
    expect(view.container.querySelector('.recent-sessions-empty')!.textContent).toBe(
      'No sessions were reported by the configured agents.',
    );
  });

  it('deletes only after confirmation, reloads only once the deletion has settled', async () => {
    const { view, server } = start();
    await server.reply(server.find('get_sessions'), {
      sessions: [entry('codex/1', { title: 'Doomed' }), entry('codex/2', { title: 'Kept', can_delete: false })],
      errors: [],
    });
    const remove = view.container.querySelector<HTMLButtonElement>('.recent-session-delete')!;
    expect(view.container.querySelectorAll('.recent-session-delete')).toHaveLength(1);
    expect(remove.getAttribute('aria-label')).toBe('Delete Doomed permanently');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    server.fresh();
    act(() => remove.click());
    expect(confirm).toHaveBeenCalledWith('Permanently delete Doomed?');
    expect(server.fresh()).toEqual([]);

    confirm.mockReturnValue(true);
    act(() => remove.click());
    expect(server.fresh()).toMatchObject([{ method: 'delete_session', params: { session_id: 'codex/1' } }]);
    await server.notify('session.deleting', { session_id: 'codex/1' });
    expect(view.container.querySelector<HTMLButtonElement>('.recent-session-delete')!.disabled).toBe(true);
    expect(server.fresh()).toEqual([]);
    await server.notify('session.deleted', { session_id: 'codex/1' });
    expect(titles(view)).toEqual(['Kept']);
    expect(server.fresh().map((frame) => frame.method)).toEqual(['get_sessions']);
  });

  it('shows a failed deletion and drops a list reply that a deletion notice overtook', async () => {
    const { view, server } = start();
    const load = server.find('get_sessions');
    await server.notify('session.delete_failed', { session_id: 'codex/1', error: 'Could not delete.' });
    await server.reply(load, { sessions: [entry('codex/1', { title: 'Late' })], errors: [] });
    expect(titles(view)).toEqual([]);
    expect(view.container.querySelector('[role=alert]')!.textContent).toBe('Could not delete.');
  });

  it('says the server is disconnected when a deletion cannot be sent', async () => {
    const { view, server, factory } = start();
    await server.reply(server.find('get_sessions'), { sessions: [entry('codex/1')], errors: [] });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    // The socket is gone but the page has not yet heard of it.
    factory.last().readyState = 3;
    act(() => view.container.querySelector<HTMLButtonElement>('.recent-session-delete')!.click());
    expect(view.container.querySelector('[role=alert]')!.textContent).toBe('Server disconnected');
  });
});

describe('the recent list while the page shows', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => {
    vi.useRealTimers();
    Reflect.deleteProperty(document, 'visibilityState');
  });
  const elapse = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  const listings = (server: ReturnType<typeof start>['server']) => server.frames().filter((frame) => frame.method === 'get_sessions');
  const setVisibility = (state: DocumentVisibilityState) => {
    Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
    act(() => void document.dispatchEvent(new Event('visibilitychange')));
  };

  it('lists again a moment after each reply, keeps what it shows meanwhile, and shows a conversation saved meanwhile', async () => {
    const { view, server } = start();
    await server.reply(server.find('get_sessions'), { sessions: [], errors: [] });
    const empty = () => view.container.querySelector('.recent-sessions-empty')?.textContent;
    expect(empty()).toBe('No sessions were reported by the configured agents.');
    elapse(LIST_REFRESH_MS - 1);
    expect(listings(server)).toHaveLength(1);
    elapse(1);
    expect(listings(server)).toHaveLength(2);
    // The list asked for again is no news to the person: nothing changes until its reply.
    expect(view.container.querySelector('.recent-sessions')!.getAttribute('aria-busy')).toBe('false');
    expect(empty()).toBe('No sessions were reported by the configured agents.');
    await server.reply(listings(server)[1]!, { sessions: [entry('codex/new', { title: 'Saved meanwhile' })], errors: [] });
    expect(titles(view)).toEqual(['Saved meanwhile']);
    elapse(LIST_REFRESH_MS);
    expect(listings(server)).toHaveLength(3);
  });

  it('waits as long again as a slow listing took, and goes on after a reply that a deletion notice dropped', async () => {
    const { view, server } = start();
    elapse(3 * LIST_REFRESH_MS);
    await server.notify('session.delete_failed', { session_id: 'codex/1', error: 'Could not delete.' });
    await server.reply(listings(server)[0]!, { sessions: [entry('codex/late', { title: 'Late' })], errors: [] });
    expect(titles(view)).toEqual([]);
    elapse(3 * LIST_REFRESH_MS - 1);
    expect(listings(server)).toHaveLength(1);
    elapse(1);
    expect(listings(server)).toHaveLength(2);
    await server.reply(listings(server)[1]!, { sessions: [entry('codex/late', { title: 'Late' })], errors: [] });
    expect(titles(view)).toEqual(['Late']);
  });

  it('keeps the list it has when a reply brings the same records in the same order, so that nothing is drawn again', () => {
    const a = entry('codex/a', { title: 'A' });
    const b = entry('codex/b');
    const listed = shellReducer(INITIAL_SHELL_STATE, { type: 'list-loaded', sessions: [a, b], errors: '' });
    const replies: Array<[ListedSession[], boolean]> = [
      [[{ ...a }, { ...b }], true],
      [[{ ...a, open: true }, b], false],
      [[b, a], false],
      [[a, b, entry('codex/c')], false],
    ];
    for (const [sessions, kept] of replies) {
      const next = shellReducer({ ...listed, listStatus: 'loading' }, { type: 'list-loaded', sessions, errors: '' });
      expect(next.listedSessions === listed.listedSessions, JSON.stringify(sessions)).toBe(kept);
      expect(next.listedSessions).toEqual(sessions);
      expect(next.listStatus).toBe('loaded');
    }
  });

  it.each<[string, (view: ReturnType<typeof start>['view']) => void, (view: ReturnType<typeof start>['view']) => void]>([
    [
      'the browser hides the page',
      () => setVisibility('hidden'),
      () => setVisibility('visible'),
    ],
    [
      'another tab shows',
      (view) => act(() => view.container.querySelector<HTMLButtonElement>('.tab-button')!.click()),
      (view) => act(() => view.container.querySelector<HTMLButtonElement>('.new-session-tab')!.click()),
    ],
  ])('asks no more while %s, and at once when the page shows again', async (_, hide, show) => {
    const { view, server } = start({ settings: { activeTab: 'new-session' }, tabs: [{ session_id: 'codex/1' }] });
    await server.reply(server.find('get_sessions'), { sessions: [], errors: [] });
    elapse(LIST_REFRESH_MS);
    expect(listings(server)).toHaveLength(2);
    await server.reply(listings(server)[1]!, { sessions: [], errors: [] });
    hide(view);
    elapse(10 * LIST_REFRESH_MS);
    expect(listings(server)).toHaveLength(2);
    show(view);
    expect(listings(server)).toHaveLength(3);
  });
});

describe('the confirmation of a deletion', () => {
  const at = (time: number) => new Date(time).toLocaleString();
  const hello = entry('codex/1', { title: 'hello', cwd: '/work/app', updated_at: 2_000 });
  it.each<[string, ListedSession[], string]>([
    ['a title of its own: the question alone', [hello, entry('codex/2', { title: 'other' })], 'Permanently delete hello?'],
    ['an untitled session: named by its id', [entry('codex/3'), entry('codex/4')], 'Permanently delete codex/3?'],
    [
      'a repeated title: the agent, folder and last activity after the question',
      [hello, entry('claude-code/2', { title: 'hello', cwd: '/work/web', updated_at: 1_000 })],
      `Permanently delete hello?\n\nAgent: Codex\nFolder: /work/app\nLast activity: ${at(2_000)}`,
    ],
    [
      'a repeated title without folder or time: what there is of them',
      [entry('codex/5', { title: 'hello', cwd: '' }), entry('claude-code/6', { title: 'hello', cwd: '' })],
      'Permanently delete hello?\n\nAgent: Codex',
    ],
    [
      'sessions alike in all of that: the id as well',
      [hello, entry('codex/7', { title: 'hello', cwd: '/work/app', updated_at: 2_000 })],
      `Permanently delete hello?\n\nAgent: Codex\nFolder: /work/app\nLast activity: ${at(2_000)}\nSession: codex/1`,
    ],
  ])('%s', (_, listed, question) => {
    expect(deletionQuestion(listed[0]!, listed)).toBe(question);
  });
});

describe('the row under the pointer while the list changes', () => {
  const a = entry('codex/a', { title: 'hello', updated_at: 3 });
  const b = entry('codex/b', { title: 'hello', updated_at: 2 });
  const c = entry('codex/c', { title: 'hello', updated_at: 1 });
  const n = entry('codex/n', { title: 'hello', updated_at: 4 });
  it.each<[string, ListedSession[], boolean]>([
    ['rows change only below it', [a, b], true],
    ['the same rows', [a, b, c], true],
    ['a row inserted above it', [n, a, b, c], false],
    ['a row above it gone', [b, c], false],
    ['a row above it drawn otherwise', [{ ...a, title: 'renamed' }, b, c], false],
    ['its own row gone: nothing to keep', [a, c], true],
  ])('%s', (_, next, kept) => {
    expect(keepsRowInPlace([a, b, c], next, 'codex/b')).toBe(kept);
  });

  // The pointer aims at the second row's Delete, of three namesakes told apart by their
  // folders; the last row is deleted, and the reload that follows brings a newer namesake,
  // which would slide the aimed row down.
  async function aimAtSecondRow() {
    const { view, server } = start();
    const dated = (id: string, time: number, cwd: string) => entry(id, { title: 'hello', cwd, updated_at: time });
    const [first, aimed, last, newest] = [dated('codex/a', 3_000, '/a'), dated('claude-code/b', 2_000, '/b'), dated('codex/c', 1_000, '/c'), dated('codex/n', 4_000, '/n')];
    await server.reply(server.find('get_sessions'), { sessions: [first, aimed, last], errors: [] });
    const folders = () => [...view.container.querySelectorAll('.recent-session-cwd')].map((cwd) => cwd.textContent);
    const button = view.container.querySelectorAll<HTMLButtonElement>('.recent-session-delete')[1]!;
    const pointer = (type: string, x: number, init: PointerEventInit = {}) =>
      act(() => void button.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: 20, ...init })));
    pointer('pointerover', 0);
    pointer('pointermove', 1);

    // The rows below the pointed one go at once.
    await server.notify('session.deleting', { session_id: 'codex/c' });
    await server.notify('session.deleted', { session_id: 'codex/c' });
    expect(folders()).toEqual(['/a', '/b']);
    await server.reply(server.frames().filter((frame) => frame.method === 'get_sessions').at(-1)!, { sessions: [first, aimed, newest], errors: [] });
    expect(folders()).toEqual(['/a', '/b']);
    // A search typed meanwhile still filters what is shown.
    type(view.container.querySelector<HTMLInputElement>('.recent-sessions-search')!, '/b');
    expect(folders()).toEqual(['/b']);
    type(view.container.querySelector<HTMLInputElement>('.recent-sessions-search')!, '');
    expect(folders()).toEqual(['/a', '/b']);
    return { view, server, folders, button, pointer };
  }

  const elapse = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  const held = ['/a', '/b'];
  const reloaded = ['/n', '/a', '/b'];

  describe('a reload that would move the row under the pointer', () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
    afterEach(() => vi.useRealTimers());

    it.each<[string, (aim: Awaited<ReturnType<typeof aimAtSecondRow>>) => void]>([
      [
        'is drawn at once when the pointer leaves the list',
        ({ view }) => {
          act(() => {
            view.container.querySelector('.recent-session-list')!.dispatchEvent(new PointerEvent('pointerout', { bubbles: true, relatedTarget: document.body }));
          });
        },
      ],
      [
        'is drawn once the pointer has rested for a moment',
        ({ folders }) => {
          elapse(HOLD_REST_MS - 1);
          expect(folders()).toEqual(held);
          elapse(1);
        },
      ],
      [
        'is drawn after the longest hold while the pointer keeps moving over the list',
        ({ folders, pointer }) => {
          const step = HOLD_REST_MS / 2;
          let at = 0;
          for (; at + step < HOLD_LIMIT_MS; at += step) {
            elapse(step);
            pointer('pointermove', 2 + at);
          }
          elapse(HOLD_LIMIT_MS - at - 1);
          expect(folders()).toEqual(held);
          elapse(1);
        },
      ],
      [
        'a pointer standing while the rows move under it counts as resting',
        ({ folders, pointer }) => {
          for (let at = 0; at < HOLD_REST_MS; at += 100) {
            pointer('pointermove', 1);
            pointer('pointerover', 1);
            elapse(100);
          }
          expect(folders()).toEqual(reloaded);
        },
      ],
      [
        'a press whose release went unheard (over another window) ends with the next move without a button down',
        ({ folders, pointer }) => {
          pointer('pointerdown', 1, { buttons: 1 });
          pointer('pointermove', 2, { buttons: 1 });
          elapse(HOLD_LIMIT_MS * 2);
          expect(folders()).toEqual(held);
          pointer('pointermove', 3, { buttons: 0 });
          elapse(0);
        },
      ],
      [
        'a press of another button than the primary one, which clicks nothing, holds nothing',
        ({ pointer }) => {
          pointer('pointerdown', 1, { button: 2, buttons: 2 });
          elapse(HOLD_LIMIT_MS);
        },
      ],
    ])('%s', async (_, meanwhile) => {
      const aim = await aimAtSecondRow();
      meanwhile(aim);
      expect(aim.folders()).toEqual(reloaded);
    });

    it('is held through a press however long it lasts: the click deletes the session pressed, and the rows move after it', async () => {
      const { server, folders, button, pointer } = await aimAtSecondRow();
      pointer('pointerdown', 1);
      elapse(HOLD_LIMIT_MS * 3);
      expect(folders()).toEqual(held);

      const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
      server.fresh();
      pointer('pointerup', 1);
      act(() => button.click());
      expect(confirm).toHaveBeenCalledWith(`Permanently delete hello?\n\nAgent: Claude Code\nFolder: /b\nLast activity: ${new Date(2_000).toLocaleString()}`);
      expect(server.fresh()).toMatchObject([{ method: 'delete_session', params: { session_id: 'claude-code/b' } }]);
      expect(folders()).toEqual(held);
      elapse(0);
      expect(folders()).toEqual(reloaded);
    });
  });
});
