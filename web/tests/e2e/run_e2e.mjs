// Browser tests of the built client served by the real server binary.
// Usage: TIDEWHARF_BIN=/path/to/tidewharf node tests/e2e/run_e2e.mjs
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { runAppearanceChecks } from './appearance.mjs';
import { runPredrawnFormChecks } from './predrawn_form.mjs';
import { assert, check, fail, finish, group, launchChromium, launchOptions, screenshotDir, webDir } from './check_runner.mjs';
import { runClaudeSessionChecks } from './claude_session.mjs';
import { startServer, stopServer } from './server_process.mjs';
import { runFakeServerComposerChecks } from './fake_server_composer.mjs';
import { runFakeServerDictationChecks } from './fake_server_dictation.mjs';
import { runFakeServerKeyChecks } from './fake_server_keys.mjs';
import { runFakeServerTabDragChecks } from './fake_server_tab_drag.mjs';
import { runFakeServerLayoutChecks } from './fake_server_layout.mjs';
import { runFakeServerRecentSessionChecks } from './fake_server_recent_sessions.mjs';
import { runRealServerComposerChecks } from './real_server_composer.mjs';
import { runRealServerDictationChecks } from './real_server_dictation.mjs';
import { runRealServerDocumentChecks } from './real_server_document.mjs';
import { runRealServerInputChecks } from './real_server_input.mjs';
import { runRealServerLostPromptChecks } from './real_server_lost_prompts.mjs';
import { runRealServerUnsavedSessionChecks } from './real_server_unsaved_sessions.mjs';
import { runRealServerOpeningChecks } from './real_server_opening.mjs';
import { runRealServerRecordChecks } from './real_server_records.mjs';
import { runRealServerBreakageChecks } from './real_server_breakage.mjs';
import { runRealServerAnswerChecks } from './real_server_answers.mjs';
import { runSessionAppearanceChecks } from './session_appearance.mjs';
import { runFakeServerTranscriptChecks } from './fake_server_transcript.mjs';
import { runFakeServerSizeChecks } from './fake_server_sizes.mjs';
import { runRealServerSizeChecks } from './real_server_sizes.mjs';
import { runRealServerStreamingChecks } from './real_server_streaming.mjs';
import { runRealServerMarkdownFrameChecks } from './real_server_markdown_frames.mjs';
import { runRealServerToolCardChecks } from './real_server_tool_cards.mjs';
import { runRealServerWideContentChecks } from './real_server_wide_content.mjs';
import { runTranscriptPageChecks } from './transcript_page.mjs';

// No agent program is found by the server under test, whatever this machine has.
process.env.TIDEWHARF_CLAUDE = path.join(tmpdir(), 'tidewharf-e2e-no-claude');
process.env.TIDEWHARF_CODEX = path.join(tmpdir(), 'tidewharf-e2e-no-codex');

const binary = path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf');
// The scripted fake agent of the same build tree, played as Claude Code.
const fakeAgent = process.env.TIDEWHARF_FAKE_AGENT_BIN ?? path.join(path.dirname(binary), 'tests', 'fakes', 'tidewharf_fake_agent');

// The waits of the client's back-off after a lost connection, in milliseconds.
const EXPECTED_DELAYS = [500, 1000, 2000, 4000, 5000];

try {
  accessSync(binary, constants.X_OK);
} catch {
  fail('server binary present', `no server binary at ${binary}; build the server or set TIDEWHARF_BIN. No browser test ran.`);
  finish();
}

// Recorded in the page before any of its scripts: when each socket was made and
// when each one closed, on the page's own clock, and every timer the page asked
// for with its delay (a loaded machine may fire a timer late, never early).
function recordSockets() {
  const NativeWebSocket = window.WebSocket;
  const log = [];
  window.__socketLog = log;
  const timers = [];
  window.__timerLog = timers;
  const nativeSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = (handler, delay, ...rest) => {
    timers.push({ delay: Number(delay ?? 0), at: performance.now() });
    return nativeSetTimeout(handler, delay, ...rest);
  };
  window.WebSocket = class extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      const entry = { url: String(args[0]), createdAt: performance.now(), openedAt: null, closedAt: null };
      log.push(entry);
      this.addEventListener('open', () => (entry.openedAt = performance.now()));
      this.addEventListener('close', () => (entry.closedAt = performance.now()));
    }
  };
}

let server;
let context;
const profileDir = mkdtempSync(path.join(tmpdir(), 'tidewharf-e2e-'));

try {
  server = await startServer(binary, ['--port', '0']);
  const baseUrl = server.url;
  const port = new URL(baseUrl).port;
  console.log(`e2e: server at ${baseUrl}`);

  context = await chromium.launchPersistentContext(profileDir, launchOptions());
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(recordSockets);

  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  const responses = new Map();
  page.on('response', (response) => responses.set(new URL(response.url()).pathname, response));
  const sockets = [];
  page.on('websocket', (socket) => sockets.push(socket.url()));

  await check('the page loads without console errors and opens /ws', async () => {
    const response = await page.goto(`${baseUrl}/`, { waitUntil: 'load' });
    assert(response?.status() === 200, `index answered ${response?.status()}`);
    assert(/^text\/html/.test(response.headers()['content-type'] ?? ''), `index type ${response.headers()['content-type']}`);
    await page.waitForSelector('.app-shell[data-connected="true"]', { timeout: 30_000 });
    assert(sockets.length === 1, `expected one socket, saw ${sockets.length}`);
    const wsUrl = new URL(sockets[0]);
    assert(wsUrl.protocol === 'ws:' && wsUrl.host === new URL(baseUrl).host && wsUrl.pathname === '/ws', `socket URL ${sockets[0]}`);
    assert(consoleErrors.length === 0, `console errors:\n${consoleErrors.join('\n')}`);
  });

  await check('the New-session page shows the server directory, no agent and an empty listing', async () => {
    await page.waitForSelector('h1:text-is("New session")', { timeout: 30_000 });
    await page.waitForFunction(() => document.querySelector('.new-session-cwd')?.value !== '', null, { timeout: 30_000 });
    const cwd = await page.inputValue('.new-session-cwd');
    assert(cwd === process.cwd(), `working directory ${JSON.stringify(cwd)}, expected ${JSON.stringify(process.cwd())}`);
    // The server finds no agent program (see the environment above), so the
    // listing is empty and nothing is refused.
    await page.waitForSelector('.recent-sessions-empty:text-is("No sessions were reported by the configured agents.")', {
      timeout: 30_000,
    });
    const alerts = await page.locator('[role=alert]').count();
    assert(alerts === 0, `unexpected error line ${JSON.stringify(await page.locator('[role=alert]').allTextContents())}`);
    assert(await page.isDisabled('.new-session-start'), 'Start session is enabled without an agent');
    assert(!(await page.isDisabled('.new-session-tab')), 'the New-session tab is disabled while connected');
    assert(consoleErrors.length === 0, `console errors:\n${consoleErrors.join('\n')}`);
  });

  await check('the module script and the stylesheet have their content types', async () => {
    const scriptPath = await page.getAttribute('script[type="module"]', 'src');
    const stylePath = await page.getAttribute('link[rel="stylesheet"]', 'href');
    assert(/^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/.test(scriptPath ?? ''), `script ${scriptPath}`);
    assert(/^\/assets\/index-[A-Za-z0-9_-]{8}\.css$/.test(stylePath ?? ''), `stylesheet ${stylePath}`);
    const script = responses.get(scriptPath);
    const style = responses.get(stylePath);
    assert(script && style, 'the page did not load its script and stylesheet');
    const scriptType = script.headers()['content-type'] ?? '';
    const styleType = style.headers()['content-type'] ?? '';
    assert(/^(text|application)\/javascript\b/.test(scriptType), `script type ${scriptType}`);
    assert(/^text\/css\b/.test(styleType), `stylesheet type ${styleType}`);
  });

  await check('a deep path without a file is answered with the page shell', async () => {
    const response = await page.request.get(`${baseUrl}/sessions/codex/some-id`);
    assert(response.status() === 200, `status ${response.status()}`);
    const body = await response.text();
    assert(body.includes('<div id="root">') && body.includes('/assets/index-'), 'not the page shell');
  });

  await check('the first-paint yardstick page is no file of the program', async () => {
    // The measuring script serves that page itself; the server answers its name as any unknown path.
    const response = await page.request.get(`${baseUrl}/paint-baseline.html`);
    assert(response.status() === 200, `status ${response.status()}`);
    assert((await response.text()).includes('<div id="root">'), 'the server answered with a page of its own, not the page shell');
  });

  await check('a WebSocket from an opaque origin is refused', async () => {
    // The page's own origin was accepted above; a page of another origin must not
    // be able to drive the server from the user's browser.
    const refused = await page.evaluate(
      (wsUrl) =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          // A sandboxed frame has an opaque origin: its socket says Origin: null.
          frame.sandbox = 'allow-scripts';
          frame.srcdoc = `<script>
            const s = new WebSocket(${JSON.stringify(wsUrl)});
            s.onopen = () => parent.postMessage('opened', '*');
            s.onclose = () => parent.postMessage('closed', '*');
          <\/script>`;
          window.addEventListener('message', (event) => resolve(event.data), { once: true });
          document.body.append(frame);
        }),
      `${baseUrl.replace(/^http/, 'ws')}/ws`,
    );
    assert(refused === 'closed', `a socket from an opaque origin was ${refused}`);
  });

  const browser = await launchChromium();
  try {
    await runAppearanceChecks({ browser, baseUrl, screenshotDir });
    await runPredrawnFormChecks({ browser, baseUrl });
    await runClaudeSessionChecks({ browser, binary, fakeAgent, screenshotDir });
  } finally {
    await browser.close();
  }

  await check('after a restart on the same port the page reconnects with 500 ms doubling to 5 s', async () => {
    const before = await page.evaluate(() => window.__socketLog.length);
    await stopServer(server.child);
    await page.waitForFunction((count) => window.__socketLog[count - 1]?.closedAt !== null, before, { timeout: 30_000 });
    // Leave the page without a server through four failed attempts (0.5 + 1 + 2 + 4 s).
    await page.waitForFunction((count) => window.__socketLog.length >= count + 4 && window.__socketLog.at(-1).closedAt !== null, before, {
      timeout: 30_000,
    });
    server = await startServer(binary, ['--port', port]);
    await page.waitForSelector('.app-shell[data-connected="true"]', { timeout: 30_000 });
    const { log, timers } = await page.evaluate(() => ({ log: window.__socketLog, timers: window.__timerLog }));
    const attempts = log.slice(before - 1);
    // The delay the client asked for before each attempt: the last timer set
    // between one attempt's socket and the next one.
    const asked = attempts.slice(1).map((entry, index) => {
      const between = timers.filter((timer) => timer.at >= attempts[index].createdAt && timer.at <= entry.createdAt && timer.delay > 0);
      return between.at(-1)?.delay;
    });
    const waits = attempts.slice(1).map((entry, index) => Math.round(entry.createdAt - attempts[index].closedAt));
    console.log(`     delays asked before each attempt: ${asked.join(', ')} ms; waited ${waits.join(', ')} ms`);
    assert(asked.length >= 5, `expected at least five attempts, saw ${asked.length}`);
    asked.forEach((delay, index) => {
      const expected = EXPECTED_DELAYS[Math.min(index, EXPECTED_DELAYS.length - 1)];
      assert(delay === expected, `attempt ${index + 1} was scheduled after ${delay} ms, expected ${expected}`);
      assert(waits[index] >= expected - 20, `attempt ${index + 1} came after ${waits[index]} ms, before its ${expected} ms`);
    });
    assert(attempts.at(-1).openedAt !== null, 'the last attempt did not open');
  });
} catch (error) {
  fail('e2e set-up', error);
} finally {
  await context?.close().catch(() => undefined);
  if (server) await stopServer(server.child);
  rmSync(profileDir, { recursive: true, force: true });
}

await group('real server document', () => runRealServerDocumentChecks({ binary }));
await group('real server composer', () => runRealServerComposerChecks({ binary }));
await group('real server input', () => runRealServerInputChecks({ binary }));
await group('real server records', () => runRealServerRecordChecks({ binary }));
await group('real server breakage', () => runRealServerBreakageChecks({ binary }));
await group('real server answers', () => runRealServerAnswerChecks({ binary }));
await group('real server lost prompts', () => runRealServerLostPromptChecks({ binary }));
await group('real server unsaved sessions', () => runRealServerUnsavedSessionChecks({ binary }));
await group('real server dictation', () => runRealServerDictationChecks({ binary }));
await group('real server sizes', () => runRealServerSizeChecks({ binary }));
await group('real server opening', () => runRealServerOpeningChecks({ binary }));
await group('real server streaming', () => runRealServerStreamingChecks({ binary }));
await group('real server Markdown frames', () => runRealServerMarkdownFrameChecks({ binary }));
await group('real server tool cards', () => runRealServerToolCardChecks({ binary }));
await group('real server wide content', () => runRealServerWideContentChecks({ binary, screenshotDir }));
await group('session appearance', () => runSessionAppearanceChecks({ binary, screenshotDir }));
await group('transcript page', () => runTranscriptPageChecks({ screenshotDir: process.env.TIDEWHARF_SCREENSHOTS }));
await group('fake server transcript', () => runFakeServerTranscriptChecks({ screenshotDir }));
await group('fake server composer', () => runFakeServerComposerChecks({ screenshotDir }));
await group('fake server keys', () => runFakeServerKeyChecks({ screenshotDir }));
await group('fake server tab drag', () => runFakeServerTabDragChecks());
await group('fake server layout', () => runFakeServerLayoutChecks({ screenshotDir }));
await group('fake server recent sessions', () => runFakeServerRecentSessionChecks());
await group('fake server dictation', () => runFakeServerDictationChecks({ screenshotDir }));
await group('fake server sizes', () => runFakeServerSizeChecks());
finish();
