import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './load_session_views';
import { App } from '../../src/app';
import { STORE_KEY } from '../../src/store/local_store';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { toolMessage } from './helpers/messages';
import { act, cleanup, render } from './helpers/render';

const played = vi.hoisted(() => [] as string[]);
vi.mock('../../src/theme/sounds', async (original) => ({
  ...(await original<typeof import('../../src/theme/sounds')>()),
  playNotificationSound: async (id: string) => {
    if (id !== 'off') played.push(id);
  },
}));

/** A browser notification as the page made it; the test can click it. */
class FakeNotification {
  static permission: NotificationPermission = 'granted';
  static shown: FakeNotification[] = [];
  onclick: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(
    readonly title: string,
    readonly options: NotificationOptions,
  ) {
    FakeNotification.shown.push(this);
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.();
  }
}

const BACKGROUND = 'codex/1';
const FRONT = 'codex/2';

function sessionDocument(main: Record<string, unknown> = {}, flags: Record<string, unknown> = {}, child?: Record<string, unknown>) {
  return {
    agent: 'codex',
    main_thread_id: 'main',
    threads: { main: { messages: [], ...main }, ...(child ? { child: { messages: [], parent_thread_id: 'main', ...child } } : {}) },
    queue: [],
    title: 'Background work',
    unread: true,
    ...flags,
  };
}

const awaiting = (id: string) => toolMessage({ id, command: 'make', needs_approval: true });

async function start(settings: Record<string, unknown>) {
  localStorage.setItem(
    STORE_KEY,
    JSON.stringify({ settings: { activeTab: FRONT, ...settings }, tabs: [{ session_id: BACKGROUND }, { session_id: FRONT }] }),
  );
  const factory = socketFactory();
  const view = render(<App openSocket={factory.open} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  const replace = (sessionId: string, value: unknown) =>
    server.notify('session.patch', { session_id: sessionId, patch: [{ op: 'replace', path: '', value }] });
  await replace(FRONT, sessionDocument({}, { title: 'Front', unread: false }));
  return { view, server, replace };
}

const bodies = () => FakeNotification.shown.map((shown) => shown.options.body);

beforeEach(() => {
  localStorage.clear();
  played.length = 0;
  FakeNotification.shown = [];
  FakeNotification.permission = 'granted';
  vi.stubGlobal('Notification', FakeNotification);
  vi.stubGlobal('isSecureContext', true);
  // The user is at this window; only the tab decides what is in view.
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('attention for a session out of view', () => {
  it('raises no notification for a first document, then one per new approval, replacing the previous one', async () => {
    const { replace } = await start({ notificationsEnabled: true, notificationSound: 'chime' });
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t1')] }));
    expect(bodies()).toEqual([]);
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t1'), awaiting('t2')] }));
    expect(bodies()).toEqual([]);
    await replace(BACKGROUND, sessionDocument({ messages: [] }));
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t3')] }));
    expect(bodies()).toEqual(['Approval required.']);
    const [first] = FakeNotification.shown;
    expect(first!.title).toBe('Background work');
    expect(first!.options).toMatchObject({ silent: true, tag: 'tidewharf-session-codex/1' });
    expect(played).toEqual(['chime']);
    await replace(BACKGROUND, sessionDocument({ messages: [], error: 'Codex stopped answering.' }));
    expect(bodies()).toEqual(['Approval required.', 'Codex stopped answering.']);
    expect(first!.closed).toBe(true);
  });

  it.each([
    ['a finished answer', sessionDocument({ is_active: false }), 'Response complete.'],
    ['a finished answer that can be continued', sessionDocument({ is_active: false }, { can_continue: true }), undefined],
    ['a child thread error', sessionDocument({ is_active: true }, {}, { error: 'The helper failed.' }), 'The helper failed.'],
  ])('tells of %s', async (_name, next, expected) => {
    const { replace } = await start({ notificationsEnabled: true });
    await replace(BACKGROUND, sessionDocument({ is_active: true }, {}, {}));
    await replace(BACKGROUND, next);
    expect(bodies()).toEqual(expected === undefined ? [] : [expected]);
  });

  it('plays the sound without a notification while notifications are off or not permitted', async () => {
    const { replace } = await start({ notificationsEnabled: false, notificationSound: 'bell' });
    await replace(BACKGROUND, sessionDocument());
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t1')] }));
    expect(played).toEqual(['bell']);
    FakeNotification.permission = 'denied';
    await replace(BACKGROUND, sessionDocument());
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t2')] }));
    expect(played).toEqual(['bell', 'bell']);
    expect(bodies()).toEqual([]);
  });

  it('opens the session from its notification, which marks it read once', async () => {
    const { replace, server, view } = await start({ notificationsEnabled: true });
    await replace(BACKGROUND, sessionDocument());
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t1')] }));
    server.fresh();
    act(() => FakeNotification.shown[0]!.onclick!());
    expect(FakeNotification.shown[0]!.closed).toBe(true);
    expect(view.container.querySelector('.tab[data-selected="true"] .tab-title')?.textContent).toBe('Background work');
    const marks = () => server.fresh().filter((frame) => frame.method === 'session.mark_read');
    expect(marks().map((frame) => frame.params.session_id)).toEqual([BACKGROUND]);
    // In view, a further event marks nothing more and notifies nobody.
    await replace(BACKGROUND, sessionDocument({ messages: [awaiting('t1'), awaiting('t2')], error: 'x' }));
    expect(marks()).toEqual([]);
    expect(FakeNotification.shown).toHaveLength(1);
  });

  it('notifies for the active tab while the window has no focus, and marks it read when the window gains it', async () => {
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const { replace, server } = await start({ notificationsEnabled: true });
    await replace(FRONT, sessionDocument({ is_active: true }, { title: 'Front', unread: false }));
    await replace(FRONT, sessionDocument({ is_active: false }, { title: 'Front', unread: true }));
    expect(bodies()).toEqual(['Response complete.']);
    server.fresh();
    focused.mockReturnValue(true);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(FakeNotification.shown[0]!.closed).toBe(true);
    expect(server.fresh().filter((frame) => frame.method === 'session.mark_read').map((frame) => frame.params.session_id)).toEqual([FRONT]);
  });
});
