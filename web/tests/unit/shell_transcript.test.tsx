import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './load_session_views';
import { App } from '../../src/app';
import { STORE_KEY } from '../../src/store/local_store';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { fileChange, numberedLines, unifiedPatch } from './helpers/file_changes';
import { textMessage, toolMessage } from './helpers/messages';
import { act, cleanup, render } from './helpers/render';

const ASKING = toolMessage({ id: 'ask-1', name: 'patch', needs_approval: true, reason: 'Edit the module', command: 'edit' });

function sessionDocument(overrides: Record<string, unknown> = {}) {
  return {
    agent: 'claude-code',
    title: 'Tidy up',
    main_thread_id: 'main',
    can_continue: false,
    threads: {
      main: { messages: [textMessage('u1', 'Tidy the module', 'user'), textMessage('a1', 'Looking at **it** now.'), ASKING], can_stop: true },
      child: { name: 'Helper', messages: [textMessage('c1', 'Child work')] },
    },
    queue: [
      { id: 'q1', text: 'Then run the tests.', images: [], sent: false },
      { id: 'q2', text: 'And commit.', images: [], sent: true },
    ],
    ...overrides,
  };
}

async function startWithSessions(ids: string[], active: string) {
  localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { activeTab: active }, tabs: ids.map((id) => ({ session_id: id })) }));
  const factory = socketFactory();
  const view = render(<App openSocket={factory.open} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  for (const id of ids) {
    await server.reply(server.find('session.subscribe', id), { success: true });
    await server.notify('session.patch', { session_id: id, patch: [{ op: 'replace', path: '', value: sessionDocument() }] });
  }
  server.fresh();
  const click = (selector: string) => act(() => view.container.querySelector<HTMLButtonElement>(selector)!.click());
  return { view, server, click, factory };
}

beforeEach(() => {
  localStorage.clear();
  // The page scrolls the window to follow the transcript's end; jsdom has no layout to scroll.
  vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the transcript in the page', () => {
  it('draws each open tab once, with only the active tab visible and labelled by its title', async () => {
    const { view } = await startWithSessions(['claude-code/1', 'claude-code/2'], 'claude-code/2');
    // Only a tab that has been shown is mounted; the other one waits until it is selected.
    const sections = [...view.container.querySelectorAll('section.transcript')];
    expect(sections.map((section) => [section.getAttribute('aria-label'), section.hasAttribute('data-active')])).toEqual([
      ['Tidy up conversation transcript', true],
    ]);
    expect([...view.container.querySelectorAll('section.transcript [data-message-id]')].map((m) => m.getAttribute('data-message-id'))).toEqual([
      'u1',
      'a1',
      'ask-1',
    ]);
    expect(view.container.querySelector('[data-message-id="a1"] strong')?.textContent).toBe('it');
  });

  it.each([
    ['Allow', '.allow-action', { message_id: 'ask-1', allow: true }],
    ['Reject', '.reject-action', { message_id: 'ask-1', allow: false }],
  ])('%s on the card asking approval answers it once, naming session, thread and message', async (_name, selector, expected) => {
    const { view, server, click } = await startWithSessions(['claude-code/1'], 'claude-code/1');
    click(selector);
    const frames = server.fresh();
    expect(frames.map((frame) => [frame.method, frame.params])).toEqual([
      ['session.tool_respond', { session_id: 'claude-code/1', thread_id: 'main', ...expected }],
    ]);
    expect(typeof frames[0]!.id).toBe('string');
    // While the answer is in flight both buttons are disabled and a second press sends nothing.
    expect(view.container.querySelector<HTMLButtonElement>('.allow-action')!.disabled).toBe(true);
    click(selector);
    expect(server.fresh()).toEqual([]);
    await server.reply(frames[0]!, null);
    expect(view.container.querySelector<HTMLButtonElement>('.allow-action')!.disabled).toBe(false);
  });

  it('sends no answer for a card that stopped waiting before the press reached the page', async () => {
    const { view, server, click } = await startWithSessions(['claude-code/1'], 'claude-code/1');
    const allow = view.container.querySelector<HTMLButtonElement>('.allow-action')!;
    // Another browser answered: the document no longer asks, but the old button is still in hand.
    await server.notify('session.patch', {
      session_id: 'claude-code/1',
      patch: [{ op: 'replace', path: '/threads/main/messages/2/needs_approval', value: false }],
    });
    expect(view.container.querySelector('.allow-action')).toBeNull();
    act(() => allow.click());
    expect(server.fresh()).toEqual([]);
    click('.stop-control');
    expect(server.fresh().map((frame) => [frame.method, frame.params])).toEqual([
      ['session.stop', { session_id: 'claude-code/1', thread_id: 'main' }],
    ]);
  });

  it('removes an unsent queued message with a notification and offers no removal for a sent one', async () => {
    const { view, server, click } = await startWithSessions(['claude-code/1'], 'claude-code/1');
    const entries = [...view.container.querySelectorAll('.queued-message')];
    expect(entries.map((entry) => [entry.textContent, entry.querySelector('.queued-message-remove') !== null])).toEqual([
      ['Then run the tests.', true],
      ['And commit.', false],
    ]);
    click('.queued-message-remove');
    const frames = server.fresh();
    expect(frames).toEqual([{ jsonrpc: '2.0', method: 'session.unqueue_message', params: { session_id: 'claude-code/1', queue_id: 'q1' } }]);
  });

  it('shows the server being gone in place of the actions', async () => {
    const { view, factory } = await startWithSessions(['claude-code/1'], 'claude-code/1');
    const rows = () => [...view.container.querySelectorAll('.transcript-status')].map((row) => row.textContent);
    expect(view.container.querySelector('.stop-control')).not.toBeNull();
    act(() => factory.last().drop());
    expect(view.container.querySelector('.stop-control')).toBeNull();
    expect(rows()).toEqual(['Server disconnected']);
  });

  it('lets [ and ] go once the tab whose diff awaited approval is left', async () => {
    const before = numberedLines(30);
    const after = numberedLines(30, { line: 15, text: 'const line15 = 0;' });
    const editing = toolMessage({
      id: 'edit-1',
      name: 'patch',
      needs_approval: true,
      changes: [fileChange({ path: '/work/app/src/main.ts', patch: unifiedPatch(before, after), before_text: before, after_text: after })],
    });
    localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { activeTab: 'claude-code/1' }, tabs: [{ session_id: 'claude-code/1' }, { session_id: 'claude-code/2' }] }));
    const factory = socketFactory();
    render(<App openSocket={factory.open} />);
    const server = serverSide(factory.last);
    act(() => factory.last().open());
    const plain = sessionDocument({ threads: { main: { messages: [textMessage('u1', 'Nothing to approve', 'user')] } } });
    const asking = sessionDocument({ threads: { main: { cwd: '/work/app', messages: [editing] } } });
    await server.notify('session.patch', { session_id: 'claude-code/1', patch: [{ op: 'replace', path: '', value: asking }] });
    await server.notify('session.patch', { session_id: 'claude-code/2', patch: [{ op: 'replace', path: '', value: plain }] });
    const press = (code: string) => {
      const event = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true });
      act(() => {
        window.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    expect(document.querySelector('[data-message-id="edit-1"] .diff-view, [data-message-id="edit-1"] .diff-pair')).not.toBeNull();
    expect([press('BracketLeft'), press('BracketRight')]).toEqual([true, true]);
    press('Digit2');
    expect(document.querySelector('section.transcript[data-active]')!.getAttribute('aria-label')).toBe('Tidy up conversation transcript');
    expect(document.querySelector('section.transcript[data-active] [data-message-id="u1"]')).not.toBeNull();
    // Nothing of the shown tab awaits approval: the keys are the browser's again.
    expect([press('BracketLeft'), press('BracketRight')]).toEqual([false, false]);
    press('Digit1');
    expect([press('BracketLeft'), press('BracketRight')]).toEqual([true, true]);
  });
});

describe('the arrow keys in a message that scrolls sideways', () => {
  it('leave Left and Right to a region that scrolls sideways once it was pressed, and switch tabs after a press elsewhere', async () => {
    const { view } = await startWithSessions(['claude-code/1', 'claude-code/2'], 'claude-code/1');
    const active = () => document.querySelector('section.transcript[data-active]')!;
    // A table wider than its message, as the stylesheet lets it scroll; jsdom lays nothing out.
    const table = document.createElement('table');
    table.style.overflowX = 'auto';
    Object.defineProperties(table, { scrollWidth: { value: 900 }, clientWidth: { value: 300 } });
    const cell = table.appendChild(document.createElement('tr')).appendChild(document.createElement('td'));
    active().querySelector('[data-message-id="a1"] .message')!.append(table);
    const press = (target: Element, code: string) => {
      act(() => {
        target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      });
      const event = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true });
      act(() => {
        window.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    const shownTab = () => view.container.querySelector('[aria-selected="true"]')!.getAttribute('aria-label');
    const before = shownTab();
    expect([press(cell, 'ArrowRight'), press(cell, 'ArrowLeft')]).toEqual([false, false]);
    expect(shownTab()).toBe(before);
    expect(press(active().querySelector('[data-message-id="u1"]')!, 'ArrowRight')).toBe(true);
    expect(shownTab()).not.toBe(before);
  });
});

describe('the page as patches stream in', () => {
  const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

  async function streaming(ids: string[], active: string) {
    localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { activeTab: active }, tabs: ids.map((id) => ({ session_id: id })) }));
    const factory = socketFactory();
    let commits = 0;
    const view = render(
      <Profiler id="page" onRender={() => (commits += 1)}>
        <App openSocket={factory.open} />
      </Profiler>,
    );
    const server = serverSide(factory.last);
    act(() => factory.last().open());
    for (const id of ids) {
      const document = sessionDocument({ threads: { main: { messages: [textMessage('u1', 'Tidy the module', 'user')] } } });
      await server.notify('session.patch', { session_id: id, patch: [{ op: 'replace', path: '', value: document }] });
    }
    // Every patch straight from the socket, without the frame the test helper waits for.
    const receive = (id: string, patch: unknown[]) =>
      act(() => factory.last().receive({ jsonrpc: '2.0', method: 'session.patch', params: { session_id: id, patch } }));
    return { view, receive, commits: () => commits };
  }

  it('applies each patch at once and draws all the patches of a frame in one commit', async () => {
    const { view, receive, commits } = await streaming(['claude-code/1'], 'claude-code/1');
    await nextFrame();
    const before = commits();
    // The first patch adds the message the others append to: each applies to the one before.
    // They all come within one slice of the page's time, however slow the machine is.
    const now = vi.spyOn(performance, 'now').mockReturnValue(performance.now());
    receive('claude-code/1', [{ op: 'add', path: '/threads/main/messages/-', value: textMessage('a1', '') }]);
    for (let index = 0; index < 50; index += 1) {
      receive('claude-code/1', [{ op: 'append', path: '/threads/main/messages/1/text', value: `word${index} ` }]);
    }
    now.mockRestore();
    expect(view.container.querySelector('[data-message-id="a1"]')).toBeNull();
    expect(commits()).toBe(before);
    await nextFrame();
    expect(view.container.querySelector('[data-message-id="a1"]')!.textContent).toBe(Array.from({ length: 50 }, (_, index) => `word${index}`).join(' '));
    expect(commits() - before).toBe(1);
    expect(view.container.querySelector('[role=alert]')).toBeNull();
  });

  // A tab whose answer `a1` starts with `start`, and its prompt field in text mode, typed into by `type`.
  async function typingView(start: string) {
    const { view, receive, commits } = await streaming(['claude-code/1'], 'claude-code/1');
    receive('claude-code/1', [{ op: 'add', path: '/threads/main/messages/-', value: textMessage('a1', start) }]);
    await nextFrame();
    const answer = () => view.container.querySelector('[data-message-id="a1"]')!.textContent;
    const field = () => view.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Prompt"]')!;
    act(() => view.container.querySelector<HTMLButtonElement>('.session-bar .mode-switch')!.click());
    const type = (text: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field(), text);
        field().dispatchEvent(new Event('input', { bubbles: true }));
      });
    return { receive, commits, answer, field, type };
  }

  it('draws a key typed while patches wait for their frame without them, and the next frame draws both', async () => {
    const { receive, commits, answer, field, type } = await typingView('start');
    const typed: string[] = [];
    for (const word of ['one', 'two', 'three']) {
      receive('claude-code/1', [{ op: 'append', path: '/threads/main/messages/1/text', value: ` ${word}` }]);
      typed.push(word);
      const before = commits();
      type(typed.join(' '));
      // The key is drawn at once, and alone: the appended words wait for the frame.
      expect(commits() - before).toBe(1);
      expect(field().value).toBe(typed.join(' '));
      expect(answer()).toBe(`start ${typed.slice(0, -1).join(' ')}`.trimEnd());
      // What a person sees is never held back while they type: the frame draws the word.
      await nextFrame();
      expect(answer()).toBe(`start ${typed.join(' ')}`);
      expect(field().value).toBe(typed.join(' '));
    }
  });

  it('leaves a hidden tab\'s transcript as it was while its session streams, and shows all of it with the tab', async () => {
    const { view, receive, click } = await (async () => {
      const started = await streaming(['claude-code/1', 'claude-code/2'], 'claude-code/1');
      const select = (index: number) => act(() => started.view.container.querySelectorAll<HTMLButtonElement>('.tab-button')[index]!.click());
      // Both tabs shown once, so that both transcripts are in the page; the second stays in view.
      select(1);
      select(0);
      select(1);
      await nextFrame();
      return { ...started, click: select };
    })();
    const hidden = () => view.container.querySelectorAll('section.transcript')[0]!;
    expect(hidden().hasAttribute('data-active')).toBe(false);
    const drawn = hidden().innerHTML;
    receive('claude-code/1', [
      { op: 'add', path: '/threads/main/messages/-', value: textMessage('a1', 'Streamed') },
      { op: 'replace', path: '/title', value: 'Renamed while hidden' },
    ]);
    for (let index = 0; index < 20; index += 1) receive('claude-code/1', [{ op: 'append', path: '/threads/main/messages/1/text', value: ` ${index}` }]);
    await nextFrame();
    // The tab bar shows the patched document; the hidden transcript is not drawn again.
    expect(view.container.querySelectorAll('.tab-button')[0]!.getAttribute('title')).toBe('Renamed while hidden');
    expect(hidden().innerHTML).toBe(drawn);
    click(0);
    expect(hidden().hasAttribute('data-active')).toBe(true);
    expect(hidden().querySelector('[data-message-id="a1"]')!.textContent).toBe(`Streamed${Array.from({ length: 20 }, (_, index) => ` ${index}`).join('')}`);
  });
});
