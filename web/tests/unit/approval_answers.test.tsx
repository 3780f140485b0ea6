import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { usePromptOutbox, type PromptOutbox } from '../../src/shell/use_outbox';
import { useServerNotifications } from '../../src/shell/use_server_notifications';
import { useSessionTabs } from '../../src/shell/use_session_tabs';
import type { ShellState } from '../../src/shell/shell_state';
import { useShellCore } from '../../src/shell/use_shell_core';
import { STORE_KEY } from '../../src/store/local_store';
import { serverSide } from './helpers/fake_server';
import { socketFactory } from './helpers/fake_socket';
import { act, cleanup, render } from './helpers/render';

const SESSION = 'codex/1';
const awaiting = (id: string) => ({ id, type: 'tool', role: 'assistant', name: 'command', needs_approval: true });

/** The shell's pieces that answer approvals, without the page around them. */
type HarnessProps = {
  factory: ReturnType<typeof socketFactory>;
  expose: (outbox: PromptOutbox, shell: ShellState) => void;
  dictationBusy: (sessionId: string) => boolean;
};

function Harness({ factory, expose, dictationBusy }: HarnessProps) {
  const core = useShellCore(factory.open);
  const tabs = useSessionTabs(core);
  useServerNotifications(core, tabs);
  expose(usePromptOutbox(core, () => undefined, () => undefined, dictationBusy), core.shell);
  return null;
}

async function start(dictationBusy: (sessionId: string) => boolean = () => false) {
  localStorage.setItem(STORE_KEY, JSON.stringify({ settings: { activeTab: SESSION }, tabs: [{ session_id: SESSION }] }));
  const factory = socketFactory();
  let outbox: PromptOutbox | undefined;
  let shell: ShellState | undefined;
  const expose = (current: PromptOutbox, currentShell: ShellState) => {
    outbox = current;
    shell = currentShell;
  };
  render(<Harness factory={factory} expose={expose} dictationBusy={dictationBusy} />);
  const server = serverSide(factory.last);
  act(() => factory.last().open());
  await server.notify('session.patch', {
    session_id: SESSION,
    patch: [
      {
        op: 'replace',
        path: '',
        value: {
          agent: 'codex',
          main_thread_id: 'main',
          threads: { main: { messages: [awaiting('t1'), { id: 't2', type: 'tool', needs_approval: false }] }, child: { messages: [awaiting('c1')] } },
          queue: [],
        },
      },
    ],
  });
  server.fresh();
  return {
    server,
    factory,
    outbox: () => outbox!,
    shell: () => shell!,
    answer: (...args: Parameters<PromptOutbox['answerPermission']>) => act(() => outbox!.answerPermission(...args)),
  };
}

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('approval answers', () => {
  it('answers only a tool that awaits approval, with allow as a boolean, and not twice while in flight', async () => {
    const { server, answer } = await start();
    answer(SESSION, 'main', 't2', 'allow');
    answer(SESSION, 'main', 'missing', 'allow');
    answer(SESSION, 'nowhere', 't1', 'allow');
    answer('codex/9', 'main', 't1', 'allow');
    expect(server.fresh()).toEqual([]);
    answer(SESSION, 'main', 't1', 'reject');
    answer(SESSION, 'main', 't1', 'reject');
    answer(SESSION, 'child', 'c1', 'allow');
    const sent = server.fresh();
    expect(sent.map((frame) => [frame.method, frame.params])).toEqual([
      ['session.tool_respond', { session_id: SESSION, thread_id: 'main', message_id: 't1', allow: false }],
      ['session.tool_respond', { session_id: SESSION, thread_id: 'child', message_id: 'c1', allow: true }],
    ]);
    await server.reply(sent[0]!, null);
    answer(SESSION, 'main', 't1', 'allow');
    expect(server.fresh().map((frame) => frame.params.allow)).toEqual([true]);
  });

  it('holds a main-thread answer while a recording of the session is still being transcribed, and sends it after the dictated prompt', async () => {
    let transcribing = true;
    const { server, outbox, answer } = await start((sessionId) => sessionId === SESSION && transcribing);
    // A child thread's answer does not wait for the main thread's dictation.
    answer(SESSION, 'child', 'c1', 'reject');
    expect(server.fresh().map((frame) => [frame.method, frame.params.thread_id])).toEqual([['session.tool_respond', 'child']]);
    answer(SESSION, 'main', 't1', 'allow');
    expect(server.fresh()).toEqual([]);
    // The transcript arrives and goes out as the dictated prompt; the answer still waits for its confirmation.
    transcribing = false;
    act(() => {
      outbox().sendPrompt(SESSION, 'wait, do not touch that file', { dictationId: 'job-1' });
    });
    const [prompt, ...rest] = server.fresh();
    expect([prompt!.method, prompt!.params.text, rest]).toEqual(['session.queue_message', 'wait, do not touch that file', []]);
    await server.reply(prompt!, null);
    expect(server.fresh().map((frame) => [frame.method, frame.params])).toEqual([
      ['session.tool_respond', { session_id: SESSION, thread_id: 'main', message_id: 't1', allow: true }],
    ]);
  });

  it('holds an answer given as the socket closes, before the page has redrawn, and sends it on the next connection', async () => {
    const { factory, outbox, shell } = await start();
    const closing = factory.last();
    act(() => {
      // One turn: the socket has closed, the page still shows itself connected.
      closing.drop();
      outbox().answerPermission(SESSION, 'main', 't1', 'allow');
    });
    // Nothing failed in the person's face: the answer waits, and its card shows it pending.
    expect(shell().commandNotices.size).toBe(0);
    await vi.waitFor(() => expect(factory.sockets.length).toBe(2), { timeout: 10_000, interval: 20 });
    act(() => factory.last().open());
    const answers = serverSide(factory.last)
      .frames()
      .filter((frame) => frame.method === 'session.tool_respond');
    expect(answers.map((frame) => frame.params)).toEqual([{ session_id: SESSION, thread_id: 'main', message_id: 't1', allow: true }]);
  });

  // The next socket the page opens, opened, and what it sent on it.
  async function reconnect(factory: ReturnType<typeof socketFactory>) {
    const before = factory.sockets.length;
    await vi.waitFor(() => expect(factory.sockets.length).toBe(before + 1), { timeout: 10_000, interval: 20 });
    await act(async () => factory.last().open());
    return serverSide(factory.last);
  }
  const answersOn = (server: ReturnType<typeof serverSide>) =>
    server.frames().filter((frame) => frame.method === 'session.tool_respond').map((frame) => [frame.params.message_id, frame.params.allow]);

  it('holds an answer written on a socket that closes before the reply, and sends it again on the next connection', async () => {
    const { factory, server, shell, answer } = await start();
    answer(SESSION, 'main', 't1', 'allow');
    expect(server.fresh().map((frame) => frame.method)).toEqual(['session.tool_respond']);
    await act(async () => factory.last().drop());
    // No notice, and a second press does not answer again while the first is held.
    expect(shell().commandNotices.size).toBe(0);
    answer(SESSION, 'main', 't1', 'reject');
    const next = await reconnect(factory);
    expect(answersOn(next)).toEqual([['t1', true]]);
    // Confirmed, the answer is let go: the approval can be answered again (the document still asks).
    await next.reply(next.find('session.tool_respond'), null);
    answer(SESSION, 'main', 't1', 'reject');
    expect(answersOn(next)).toEqual([['t1', true], ['t1', false]]);
  });

  it('holds one answer per approval while the server is unreachable and sends each on the next connection', async () => {
    const { factory, answer } = await start();
    await act(async () => factory.last().drop());
    answer(SESSION, 'main', 't1', 'allow');
    answer(SESSION, 'child', 'c1', 'reject');
    const next = await reconnect(factory);
    expect(answersOn(next)).toEqual([['t1', true], ['c1', false]]);
  });

  it('shows the refusal of an answer as the session notice and lets the approval be answered again', async () => {
    const { server, shell, answer } = await start();
    answer(SESSION, 'main', 't1', 'allow');
    await server.fail(server.fresh()[0]!, 'The agent process has exited.', -32000);
    expect(shell().commandNotices.get(SESSION)).toBe('The agent process has exited.');
    answer(SESSION, 'main', 't1', 'allow');
    expect(server.fresh().map((frame) => frame.params.allow)).toEqual([true]);
  });
});
