import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import './load_session_views';
import { App } from '../../src/app';
import { IMAGE_READ_FAILED, IMAGE_TYPE_REFUSED } from '../../src/outbox/image_files';
import { STORE_KEY } from '../../src/store/local_store';
import { queueEntry } from './helpers/documents';
import { serverSide, type Frame } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { act, cleanup, render } from './helpers/render';

const SESSION = 'codex/1';

function sessionDocument(extra: Record<string, unknown> = {}) {
  return {
    agent: 'codex',
    main_thread_id: 'main',
    threads: { main: { messages: [], cwd: '/work/project', model: 'openai/gpt-5', effort: 'high' } },
    queue: [],
    title: 'Work',
    unread: false,
    approval_mode: 'manual',
    available_models: ['openai/gpt-5', 'openai/gpt-5-codex'],
    available_efforts: ['low', 'high'],
    available_commands: [
      { name: 'model', description: 'Choose the model' },
      { name: 'mode', description: '' },
      { name: 'compact', description: 'Compact the context' },
    ],
    fast_available: false,
    ...extra,
  };
}

async function start(settings: Record<string, unknown> = {}, document = sessionDocument()) {
  localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { activeTab: SESSION, ...settings }, tabs: [{ session_id: SESSION }] }));
  const factory = socketFactory();
  const view = render(<App openSocket={factory.open} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  await server.notify('session.patch', { session_id: SESSION, patch: [{ op: 'replace', path: '', value: document }] });
  server.fresh();
  return { view, server, factory };
}

const query = <T extends Element>(selector: string) => document.querySelector<T>(selector);
const prompt = () => query<HTMLTextAreaElement>('textarea[aria-label="Prompt"]');
const modeSwitch = () => query<HTMLButtonElement>('.mode-switch')!;

function type(text: string) {
  const field = prompt()!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function press(key: string, options: KeyboardEventInit = {}) {
  act(() => {
    prompt()!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options }));
  });
}

/** A key pressed outside any field, where the page's key commands see it. */
function pressOnWindow(init: KeyboardEventInit) {
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });
}

function startTyping() {
  act(() => modeSwitch().click());
  expect(prompt()).not.toBeNull();
}

/** Drops the connection and opens the one the page makes after its back-off; returns its server side. */
async function reconnect(factory: ReturnType<typeof socketFactory>, before: () => void = () => undefined) {
  const count = factory.sockets.length;
  act(() => factory.last().drop());
  before();
  await vi.waitFor(() => expect(factory.sockets.length).toBe(count + 1), { timeout: 10_000, interval: 20 });
  act(() => factory.last().open());
  await act(async () => undefined);
  return serverSide(factory.last);
}

const prompts = (frames: Frame[]) => frames.filter((frame) => frame.method === 'session.queue_message');

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('sending prompts through the outbox', () => {
  it('sends a typed prompt once, locks the draft until the server confirms, then empties it', async () => {
    const { server } = await start();
    startTyping();
    type('  fix the build  ');
    press('Enter');
    const [sent] = prompts(server.fresh());
    expect(sent!.params).toEqual({ session_id: SESSION, text: 'fix the build', images: [] });
    expect(prompt()!.disabled).toBe(true);
    // A second Enter while the first prompt waits sends nothing.
    press('Enter');
    act(() => query<HTMLButtonElement>('.send-button')!.click());
    expect(prompts(server.fresh())).toEqual([]);
    await server.reply(sent!, null);
    expect(prompt()).toBeNull();
    expect(document.documentElement.dataset.inputMode).toBe('command');
  });

  it('stays in command mode while a prompt is being delivered, whichever key asks for text mode', async () => {
    const { server } = await start();
    startTyping();
    type('hold this one');
    press('Enter');
    const [sent] = prompts(server.fresh());
    expect(document.documentElement.dataset.inputMode).toBe('command');
    for (const key of [{ key: 'Tab', code: 'Tab' }, { key: '/', code: 'Slash' }]) {
      pressOnWindow(key);
      expect(document.documentElement.dataset.inputMode, key.code).toBe('command');
      expect(query('.app-shell')!.classList.contains('mode-command'), key.code).toBe(true);
    }
    expect(prompt()!.value).toBe('hold this one');
    await server.reply(sent!, null);
    pressOnWindow({ key: 'Tab', code: 'Tab' });
    expect(document.documentElement.dataset.inputMode).toBe('text');
    expect(document.activeElement).toBe(prompt());
  });

  it('keeps a prompt typed while disconnected and delivers it exactly once when the connection is back', async () => {
    const { factory } = await start();
    const firstSocket = factory.last();
    startTyping();
    type('queued while offline');
    const reconnected = await reconnect(factory, () => {
      press('Enter');
      expect(prompt()!.disabled).toBe(true);
    });
    expect(prompts(serverSide(() => firstSocket).frames())).toEqual([]);
    const sent = prompts(reconnected.frames());
    expect(sent.map((frame) => frame.params.text)).toEqual(['queued while offline']);
    await reconnected.reply(sent[0]!, null);
    expect(prompt()).toBeNull();
    const third = await reconnect(factory);
    expect(prompts(third.frames())).toEqual([]);
  });

  it('delivers on the next connection a prompt submitted after the socket closed but before the page redrew', async () => {
    const { factory } = await start();
    startTyping();
    type('sent as the socket closes');
    const count = factory.sockets.length;
    act(() => {
      // One task: the close event, then Enter, with no drawing in between.
      factory.last().drop();
      prompt()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    });
    // Nothing went out, so there is nothing unconfirmed to ask about.
    expect(query('.session-bar-recovery')).toBeNull();
    expect(prompt()!.disabled).toBe(true);
    await vi.waitFor(() => expect(factory.sockets.length).toBe(count + 1), { timeout: 10_000, interval: 20 });
    act(() => factory.last().open());
    await act(async () => undefined);
    const server = serverSide(factory.last);
    const sent = prompts(server.frames());
    expect(sent.map((frame) => frame.params.text)).toEqual(['sent as the socket closes']);
    await server.reply(sent[0]!, null);
    expect(prompt()).toBeNull();
  });

  it('drops a waiting typed prompt with its tab, so that the next connection sends nothing', async () => {
    const { factory } = await start();
    startTyping();
    type('never mind');
    const reconnected = await reconnect(factory, () => {
      press('Enter');
      act(() => query<HTMLButtonElement>('.tab-close')!.click());
    });
    expect(prompts(reconnected.frames())).toEqual([]);
  });

  it('asks the user about a prompt cut off by a dropped connection and resends it only on request', async () => {
    const { server, factory } = await start();
    startTyping();
    type('maybe delivered');
    press('Enter');
    const [first] = prompts(server.fresh());
    const again = await reconnect(factory);
    expect(prompts(again.frames())).toEqual([]);
    const notice = query('.session-bar-recovery')!;
    expect(notice.getAttribute('role')).toBe('alert');
    expect(notice.textContent).toContain('Message delivery is unconfirmed.');
    expect(notice.querySelector('pre')!.textContent).toBe('maybe delivered');
    const [sendAgain, discard] = [...notice.querySelectorAll('button')];
    act(() => sendAgain!.click());
    const [second] = prompts(again.fresh());
    // The same request id: a server that already has it can tell.
    expect(second!.id).toBe(first!.id);
    expect(query('.session-bar-recovery')).toBeNull();
    await reconnect(factory);
    act(() => [...query('.session-bar-recovery')!.querySelectorAll('button')][1]!.click());
    expect(discard!.title).toBe('Discard this message without changing the conversation');
    expect(query('.session-bar-recovery')).toBeNull();
    // The draft was not edited, so discarding empties it.
    expect(prompt()).toBeNull();
  });

  it('leaves a refused prompt in the composer and shows the server text as the command notice', async () => {
    const { server } = await start();
    startTyping();
    type('please refuse');
    press('Enter');
    const [sent] = prompts(server.fresh());
    await server.fail(sent!, 'The session is closed.', -32000);
    expect(prompt()!.value).toBe('please refuse');
    expect(prompt()!.disabled).toBe(false);
    // The next attempt goes out with a new id.
    act(() => modeSwitch().click());
    press('Enter');
    const [retry] = prompts(server.fresh());
    expect(retry!.params.text).toBe('please refuse');
    expect(retry!.id).not.toBe(sent!.id);
  });

  it('refuses a prompt over 20 MB with an alert and keeps the draft', async () => {
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    const { server } = await start();
    startTyping();
    type('x'.repeat(21 * 1024 * 1024));
    press('Enter');
    expect(alert).toHaveBeenCalledWith('The prompt and its images exceed 20 MB.');
    expect(prompts(server.fresh())).toEqual([]);
    expect(prompt()!.value.length).toBe(21 * 1024 * 1024);
    expect(prompt()!.disabled).toBe(false);
  });
});

describe('queued messages that a reconnection does not bring back', () => {
  const wholeDocument = (server: ReturnType<typeof serverSide>, queue: unknown[] = []) =>
    server.notify('session.patch', { session_id: SESSION, patch: [{ op: 'replace', path: '', value: sessionDocument({ queue }) }] });
  const lostNotice = () => query('.session-bar-lost');
  const recoveryNotice = () => query('.session-bar-recovery:not(.session-bar-lost)');

  it('says so and puts the waiting prompts back after the draft, in their order, sending none of them', async () => {
    const queue = [
      queueEntry('q0', 'already with the agent', true),
      queueEntry('q1', 'first'),
      queueEntry('q2', '/model openai/gpt-5-codex'),
      queueEntry('q3', 'second\nof two lines'),
    ];
    const { factory } = await start({}, sessionDocument({ queue }));
    startTyping();
    type('my draft');
    // A reconnection that finds the queue as it was has nothing to say.
    let server = await reconnect(factory);
    await wholeDocument(server, queue);
    expect(lostNotice()).toBeNull();
    expect(prompt()!.value).toBe('my draft');

    server = await reconnect(factory);
    await wholeDocument(server);
    const notice = lostNotice()!;
    expect(notice.getAttribute('role')).toBe('alert');
    expect(notice.querySelector('.session-bar-recovery-title')!.textContent).toBe(
      'After the reconnection the server no longer holds 3 queued messages that had not reached the agent.',
    );
    expect(notice.textContent).toContain('Their text is back in the message box. Check the conversation before sending it again.');
    expect(notice.querySelector('.session-bar-lost-commands')!.textContent).toBe('Not carried out: /model openai/gpt-5-codex');
    expect(prompt()!.value).toBe('my draft\n\nfirst\n\nsecond\nof two lines');
    expect(prompts(server.frames())).toEqual([]);

    act(() => notice.querySelector('button')!.click());
    expect(lostNotice()).toBeNull();
    expect(prompt()!.value).toBe('my draft\n\nfirst\n\nsecond\nof two lines');
    // The next reconnection has nothing more to give back.
    server = await reconnect(factory);
    await wholeDocument(server);
    expect(lostNotice()).toBeNull();
    expect(prompt()!.value).toBe('my draft\n\nfirst\n\nsecond\nof two lines');
  });

  it('leaves a prompt whose reply the connection lost to the outbox, which sends it once, and then gives back the rest', async () => {
    const { server, factory } = await start();
    startTyping();
    type('maybe delivered');
    press('Enter');
    const [sent] = prompts(server.fresh());
    // The server queued it behind another waiting message, and its reply is lost with the connection.
    await server.notify('session.patch', {
      session_id: SESSION,
      patch: [
        { op: 'add', path: '/queue/-', value: queueEntry('q1', 'waiting before') },
        { op: 'add', path: '/queue/-', value: queueEntry('q2', 'maybe delivered') },
      ],
    });
    const again = await reconnect(factory);
    await wholeDocument(again);
    expect(recoveryNotice()!.querySelector('pre')!.textContent).toBe('maybe delivered');
    expect(lostNotice()!.querySelector('.session-bar-recovery-title')!.textContent).toContain('1 queued message that');
    expect(lostNotice()!.textContent).toContain('Their text goes back into the message box once the message on its way is settled.');
    // The draft stays locked on the prompt on its way.
    expect(prompt()!.value).toBe('maybe delivered');

    act(() => recoveryNotice()!.querySelector('button')!.click());
    const resent = prompts(again.fresh());
    expect(resent.map((frame) => frame.id)).toEqual([sent!.id]);
    await again.reply(resent[0]!, null);
    expect(prompt()!.value).toBe('waiting before');
    expect(lostNotice()!.textContent).toContain('Their text is back in the message box.');
    expect(prompts(again.fresh())).toEqual([]);
  });

  it('does not give back a queued message the person removed as the connection dropped', async () => {
    const { server, factory } = await start({}, sessionDocument({ queue: [queueEntry('q1', 'keep me'), queueEntry('q2', 'remove me')] }));
    const removeButton = async (text: string) => {
      let button: HTMLButtonElement | null | undefined;
      await vi.waitFor(() => {
        const entry = [...document.querySelectorAll('.queued-message')].find((message) => message.textContent!.includes(text));
        button = entry?.querySelector<HTMLButtonElement>('.queued-message-remove');
        expect(button).toBeTruthy();
      });
      return button!;
    };
    const remove = await removeButton('remove me');
    act(() => remove.click());
    expect(server.fresh().map((frame) => [frame.method, frame.params.queue_id])).toEqual([['session.unqueue_message', 'q2']]);
    const again = await reconnect(factory);
    await wholeDocument(again);
    expect(lostNotice()!.querySelector('.session-bar-recovery-title')!.textContent).toContain('1 queued message that');
    expect(prompt()!.value).toBe('keep me');
  });
});

describe('image attachments', () => {
  const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: 'image/png' });

  /** Chooses files and waits until the composer shows what became of them. */
  async function choose(files: File[], settled: () => void) {
    const chooser = query<HTMLInputElement>('.image-chooser')!;
    Object.defineProperty(chooser, 'files', { value: files, configurable: true });
    act(() => {
      chooser.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await vi.waitFor(settled, { timeout: 10_000, interval: 5 });
  }

  const thumbnails = () => [...document.querySelectorAll<HTMLImageElement>('.session-bar-attachment img')].map((image) => image.alt);

  it('attaches the chosen images, passes over other files and sends them with the prompt', async () => {
    const { server } = await start();
    await choose([png('one.png'), new File(['notes'], 'notes.txt', { type: 'text/plain' }), png('two.png')], () =>
      expect(thumbnails()).toEqual(['one.png', 'two.png']),
    );
    expect(query('.image-control')!.textContent).toBe('2');
    // The same file again is a new attachment.
    await choose([png('one.png')], () => expect(thumbnails()).toEqual(['one.png', 'two.png', 'one.png']));
    act(() => query<HTMLButtonElement>('button[aria-label="Remove two.png"]')!.click());
    act(() => query<HTMLButtonElement>('.send-button')!.click());
    const [sent] = prompts(server.fresh());
    expect(sent!.params.text).toBe('');
    expect((sent!.params.images as { name: string; src: string }[]).map((image) => [image.name, image.src])).toEqual([
      ['one.png', 'data:image/png;base64,iVBORw=='],
      ['one.png', 'data:image/png;base64,iVBORw=='],
    ]);
    await server.reply(sent!, null);
    expect(thumbnails()).toEqual([]);
  });

  it('shows an image that cannot be read as the error row of the transcript and adds none of its batch', async () => {
    class BrokenReader {
      error = new DOMException('The file could not be read.', 'NotReadableError');
      result = null;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      onabort: (() => void) | null = null;
      readAsDataURL() {
        queueMicrotask(() => this.onerror?.());
      }
    }
    await start();
    vi.stubGlobal('FileReader', BrokenReader);
    const errorRows = () => [...document.querySelectorAll('.transcript[data-active] .transcript-status[data-error]')].map((row) => row.textContent);
    await choose([png('a.png'), png('b.png')], () => expect(errorRows()).toEqual([IMAGE_READ_FAILED]));
    expect(thumbnails()).toEqual([]);
    expect(query('.session-bar [role="alert"]')).toBeNull();
    vi.unstubAllGlobals();
    await choose([png('c.png')], () => expect(thumbnails()).toEqual(['c.png']));
  });

  it('offers and attaches only the kinds of picture the agents take, and says why a BMP or an SVG was left out', async () => {
    await start();
    const errorRows = () => [...document.querySelectorAll('.transcript[data-active] .transcript-status[data-error]')].map((row) => row.textContent);
    expect(query<HTMLInputElement>('.image-chooser')!.accept).toBe('image/png,image/jpeg,image/gif,image/webp');
    const picture = (name: string, type: string) => new File([new Uint8Array([1, 2, 3])], name, { type });
    await choose(
      [picture('a.bmp', 'image/bmp'), png('b.png'), picture('c.svg', 'image/svg+xml'), picture('d.jpg', 'image/jpeg'), picture('e.gif', 'image/gif'), picture('f.webp', 'image/webp')],
      () => expect(thumbnails()).toEqual(['b.png', 'd.jpg', 'e.gif', 'f.webp']),
    );
    expect(errorRows()).toEqual([IMAGE_TYPE_REFUSED]);
  });

  it('adds images dropped on the window and ignores a dropped text file', async () => {
    await start();
    const drop = (files: File[]) => {
      const event = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
      Object.defineProperty(event, 'dataTransfer', { value: { types: ['Files'], files } });
      act(() => {
        window.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    // A text file alone starts no read at all.
    expect(drop([new File(['x'], 'x.txt', { type: 'text/plain' })])).toBe(true);
    expect(thumbnails()).toEqual([]);
    drop([png('a.png'), new File(['x'], 'x.txt', { type: 'text/plain' }), png('b.png')]);
    await vi.waitFor(() => expect(thumbnails()).toEqual(['a.png', 'b.png']), { timeout: 10_000, interval: 5 });
  });
});

describe('files dropped where they cannot be attached', () => {
  const png = (name: string) => new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], name, { type: 'image/png' });
  const thumbnails = () => [...document.querySelectorAll<HTMLImageElement>('.session-bar-attachment img')].map((image) => image.alt);

  /** A file drag event on the window; returns whether the page kept the browser from acting on it, and the effect shown. */
  function fileEvent(type: 'dragover' | 'drop', files: File[]) {
    const event = new Event(type, { bubbles: true, cancelable: true }) as DragEvent;
    const dataTransfer = { types: ['Files'], files, dropEffect: 'unset' };
    Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
    act(() => {
      window.dispatchEvent(event);
    });
    return { prevented: event.defaultPrevented, effect: dataTransfer.dropEffect };
  }

  it('keeps the browser from opening a file dropped on a child thread or the New-session page, and attaches nothing', async () => {
    const { server } = await start();
    await server.notify('session.patch', {
      session_id: SESSION,
      patch: [{ op: 'add', path: '/threads/child', value: { parent_thread_id: 'main', name: 'Helper', messages: [] } }],
    });
    pressOnWindow({ code: 'ArrowDown' });
    expect(query('section.transcript[data-active]')!.getAttribute('data-thread-id')).toBe('child');
    expect(fileEvent('dragover', [png('a.png')])).toEqual({ prevented: true, effect: 'none' });
    expect(fileEvent('drop', [png('a.png')]).prevented).toBe(true);
    pressOnWindow({ code: 'KeyN' });
    expect(query('h1')!.textContent).toBe('New session');
    expect(fileEvent('dragover', [png('b.png')])).toEqual({ prevented: true, effect: 'none' });
    expect(fileEvent('drop', [png('b.png')]).prevented).toBe(true);
    // Back on the main thread the same drop attaches, and only this one.
    pressOnWindow({ code: 'Digit1' });
    pressOnWindow({ code: 'ArrowUp' });
    expect(query('section.transcript[data-active]')!.getAttribute('data-thread-id')).toBe('main');
    expect(fileEvent('dragover', [png('c.png')])).toEqual({ prevented: true, effect: 'copy' });
    fileEvent('drop', [png('c.png')]);
    await vi.waitFor(() => expect(thumbnails()).toEqual(['c.png']), { timeout: 10_000, interval: 5 });
  });
});

describe('the command menu and the settings controls', () => {
  const options = () => [...document.querySelectorAll('.command-option')].map((option) => option.textContent);

  it('offers every command for a bare slash, narrows them as the word grows and fills in the chosen one', async () => {
    await start();
    startTyping();
    type('/');
    expect(options()).toEqual(['/modelChoose the model', '/mode', '/compactCompact the context']);
    type('/mo');
    expect(options()).toEqual(['/modelChoose the model', '/mode']);
    expect(prompt()!.getAttribute('aria-activedescendant')).toBe('command-option-0');
    press('ArrowUp');
    expect(prompt()!.getAttribute('aria-activedescendant')).toBe('command-option-1');
    press('ArrowDown');
    act(() => query<HTMLButtonElement>('#command-option-0')!.click());
    expect(prompt()!.value).toBe('/model ');
    expect([prompt()!.selectionStart, prompt()!.selectionEnd]).toEqual([7, 7]);
    expect(query('#command-menu')).toBeNull();
    // Back to a bare slash word, the menu opens again.
    type('/model');
    expect(options()).toEqual(['/modelChoose the model']);
    type('/mo x');
    expect(query('#command-menu')).toBeNull();
  });

  it('opens text mode with the whole command list when / is pressed in command mode, and Enter sends the text as typed', async () => {
    const { server } = await start();
    pressOnWindow({ key: '/', code: 'Slash' });
    expect(document.documentElement.dataset.inputMode).toBe('text');
    expect(prompt()!.value).toBe('/');
    expect(query('#command-menu')!.getAttribute('aria-label')).toBe('Available commands');
    expect(options()).toEqual(['/modelChoose the model', '/mode', '/compactCompact the context']);
    type('/mo');
    press('Enter');
    expect(prompts(server.fresh()).map((frame) => frame.params.text)).toEqual(['/mo']);
  });

  it('leaves the keyboard to the open settings panel: Tab and / do not type behind it, Escape closes it', async () => {
    await start();
    pressOnWindow({ key: 's', code: 'KeyS' });
    expect(query('.settings-panel[role="dialog"]')).not.toBeNull();
    for (const key of [{ key: 'Tab', code: 'Tab' }, { key: '/', code: 'Slash' }]) {
      pressOnWindow(key);
      expect(document.documentElement.dataset.inputMode, key.code).toBe('command');
      expect(prompt(), key.code).toBeNull();
    }
    pressOnWindow({ key: 'Escape', code: 'Escape' });
    expect(query('.settings-panel')).toBeNull();
    pressOnWindow({ key: 'Tab', code: 'Tab' });
    expect(document.documentElement.dataset.inputMode).toBe('text');
    expect(document.activeElement).toBe(prompt());
  });

  it('inserts a line break with Shift+Enter and sends nothing for an empty draft', async () => {
    const { server } = await start();
    startTyping();
    press('Enter');
    expect(prompts(server.fresh())).toEqual([]);
    expect(document.documentElement.dataset.inputMode).toBe('text');
    type('one');
    prompt()!.setSelectionRange(3, 3);
    press('Enter', { shiftKey: true });
    expect(prompt()!.value).toBe('one\n');
    // The caret stands after the break at once: keys typed before the next frame
    // must not land elsewhere.
    type('onetwo');
    prompt()!.setSelectionRange(3, 3);
    press('Enter', { ctrlKey: true });
    expect(prompt()!.value).toBe('one\ntwo');
    expect([prompt()!.selectionStart, prompt()!.selectionEnd]).toEqual([4, 4]);
  });

  it('sends settings as slash commands and shows a queued one as pending', async () => {
    const { server } = await start();
    const model = query<HTMLSelectElement>('select[aria-label="Model"]')!;
    act(() => {
      model.value = 'openai/gpt-5-codex';
      model.dispatchEvent(new Event('change', { bubbles: true }));
    });
    act(() => query<HTMLButtonElement>('.approval-mode')!.click());
    expect(prompts(server.fresh()).map((frame) => frame.params)).toEqual([
      { session_id: SESSION, text: '/model openai/gpt-5-codex' },
      { session_id: SESSION, text: '/approval auto' },
    ]);
    await server.notify('session.patch', {
      session_id: SESSION,
      patch: [{ op: 'add', path: '/queue/-', value: { id: 'q1', role: 'user', sent: false, type: 'text', text: '/model openai/gpt-5-codex', images: [] } }],
    });
    expect(model.value).toBe('openai/gpt-5-codex');
    expect(model.selectedOptions[0]!.textContent).toBe('GPT 5 Codex pending');
    expect(query('.approval-mode')!.textContent).toBe('AManual');
    expect(query('.session-path')!.textContent).toBe('/work/project');
  });
});
