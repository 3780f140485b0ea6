// A session of the real server with the scripted fake agent played as Claude Code, for
// browser checks that need the real binary behind the page: the server with its
// scenario, a second connection that watches the session's patches as the server
// publishes them, and ways to hold or change frames on their way to the page.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { startServer, stopServer } from './server_process.mjs';

/** Runs in the page before its scripts: one open tab on the session, with the given settings. */
export function storedTab({ sessionId, settings = {} }) {
  if (localStorage.getItem('tidewharf') !== null) return;
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionId, ...settings }, tabs: [{ session_id: sessionId }] }));
}

/** Runs in the page before its scripts: the given tabs open, the first one active. */
export function storedTabs({ sessionIds }) {
  if (localStorage.getItem('tidewharf') !== null) return;
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionIds[0] }, tabs: sessionIds.map((id) => ({ session_id: id })) }));
}

// Runs in the page before its scripts: what `window.__atSocketClose` names runs as the
// page's socket closes, before the page has heard of it or drawn anything since.
export function watchSocketClose() {
  const NativeWebSocket = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
      this.addEventListener('close', () => {
        const act = window.__atSocketClose;
        window.__atSocketClose = undefined;
        act?.();
      });
    }
  };
}

/** Opens a connection to the server; `call` sends one request, `notifications` keeps every notification. */
export function openRpc(baseUrl) {
  const ws = new WebSocket(`${baseUrl.replace(/^http/, 'ws')}/ws`, { origin: baseUrl });
  const waiting = new Map();
  const notifications = [];
  let next = 0;
  ws.on('message', (data) => {
    const message = JSON.parse(String(data));
    if (message.method !== undefined) notifications.push(message);
    const entry = waiting.get(message.id);
    if (entry === undefined) return;
    waiting.delete(message.id);
    if (message.error) entry.reject(new Error(message.error.message));
    else entry.resolve(message.result);
  });
  const opened = new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    async call(method, params) {
      await opened;
      const id = `rpc-${(next += 1)}`;
      const reply = new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
      ws.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
      return reply;
    },
    notifications,
    close: () => ws.close(),
  };
}

/** Every patch operation the watching connection has seen, in order. */
export function patchOperations(notifications) {
  return notifications
    .filter((message) => message.method === 'session.patch' && Array.isArray(message.params.patch))
    .flatMap((message) => message.params.patch);
}

/** The entries the session's patches added to its queue, in order. */
export function queuedEntries(notifications) {
  return patchOperations(notifications)
    .filter((operation) => operation.op === 'add' && operation.path === '/queue/-')
    .map((operation) => operation.value);
}

/** Polls `find` over what the watcher has seen until it gives something; a hang fails after 30 s. */
export async function seen(find, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = find();
    if (found !== undefined && found !== false) return found;
    if (Date.now() > deadline) throw new Error(`The server did not publish ${what} within ${timeoutMs / 1000} s.`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** The fake agent next to the server binary, unless the environment names one. */
export function fakeAgentOf(binary) {
  return process.env.TIDEWHARF_FAKE_AGENT ?? path.join(path.dirname(binary), 'tests', 'fakes', 'tidewharf_fake_agent');
}

/**
 * The server's environment with the fake agent as every agent program, playing the
 * scenario of `scratch`/scenario.json, logging to `scratch`/fake.log, with Claude
 * Code's own files under `scratch`/claude.
 */
export function fakeAgentEnv(binary, scratch) {
  const fakeAgent = fakeAgentOf(binary);
  return {
    ...process.env,
    TIDEWHARF_CLAUDE: fakeAgent,
    TIDEWHARF_CODEX: fakeAgent,
    TIDEWHARF_FAKE_SCENARIO: path.join(scratch, 'scenario.json'),
    TIDEWHARF_FAKE_LOG: path.join(scratch, 'fake.log'),
    CLAUDE_CONFIG_DIR: path.join(scratch, 'claude'),
  };
}

/** What the fake agents logged to `logFile`, event by event; nothing before the first. */
export function fakeEvents(logFile) {
  if (!existsSync(logFile)) return [];
  return readFileSync(logFile, 'utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
}

/** Claude Code's handshake offering these commands, then the program's own answers with `serve`. */
export function claudeScenario(commands, serve = {}) {
  return [
    {
      expect: { type: 'control_request', request: { subtype: 'initialize' } },
      result: { commands, models: [{ value: 'default', displayName: 'Default' }] },
    },
    { serve },
  ];
}

/**
 * Starts the server with the fake agent playing `scenario` as the agent (Claude Code
 * unless named), creates a session in a scratch directory over a watching connection,
 * and returns both.
 */
export async function startRealSession({ binary, scenario, name = 'session', agent = 'claude-code' }) {
  const scratch = mkdtempSync(path.join(tmpdir(), `tidewharf-${name}-`));
  const work = path.join(scratch, 'work');
  mkdirSync(work);
  writeFileSync(path.join(scratch, 'scenario.json'), JSON.stringify(scenario));
  const env = fakeAgentEnv(binary, scratch);
  let server;
  let rpc;
  try {
    server = await startServer(binary, ['--port', '0'], { env });
    rpc = openRpc(server.url);
    const { session_id: sessionId } = await rpc.call('create_session', { agent_id: agent, cwd: work });
    return {
      url: server.url,
      sessionId,
      work,
      rpc,
      async close() {
        rpc.close();
        await stopServer(server.child);
        rmSync(scratch, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rpc?.close();
    if (server) await stopServer(server.child);
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
}

/**
 * Puts the page's connection through the check: every frame passes unchanged unless
 * `toPage` (given the server's frame as parsed JSON) returns a replacement frame,
 * `hold` to keep it until `release()` is called, or `drop` to lose it; `fromPage` sees
 * each frame the page sends and loses it by returning `drop`. `cut()` closes the page's
 * connection as a network failure would; `goDown()` cuts it and refuses the page's new
 * ones, as an unreachable server would, until `comeBack()`.
 */
export async function relaySocket(page, toPage, fromPage = () => undefined) {
  const held = [];
  let client;
  let upstream;
  let down = false;
  await page.routeWebSocket(/\/ws$/, (ws) => {
    if (down) {
      ws.close();
      return;
    }
    client = ws;
    const server = ws.connectToServer();
    upstream = server;
    ws.onMessage((message) => {
      if (fromPage(JSON.parse(String(message))) !== 'drop') server.send(message);
    });
    server.onMessage((message) => {
      const answer = toPage(JSON.parse(String(message)));
      if (answer === 'drop') return;
      if (answer === 'hold') held.push(message);
      else ws.send(answer === undefined ? message : JSON.stringify(answer));
    });
  });
  const cut = () => {
    client?.close();
    upstream?.close();
  };
  return {
    held,
    release() {
      for (const message of held.splice(0)) client.send(message);
    },
    cut,
    goDown() {
      down = true;
      cut();
    },
    comeBack() {
      down = false;
    },
  };
}

/** The newest value of a top-level key of the session document, as the watcher saw it published. */
export function latestValue(notifications, key) {
  let value;
  for (const operation of patchOperations(notifications)) {
    if (operation.path === '' && operation.value !== null && typeof operation.value === 'object') value = operation.value[key];
    else if (operation.path === `/${key}` && operation.op !== 'remove') value = operation.value;
  }
  return value;
}
