// Measures the page over a working session, through the real server binary with the scripted
// fake agent as Claude Code in every tab. Each turn of each tab is a prompt, a Markdown answer
// of some kilobytes streamed at a pace, and a command's tool card; the shown tab changes every
// so often, by its digit key. Prints, minute by minute, the frames the page drew a second, the
// time its long tasks took and the longest of them, and its heap and node count.
//
// With --case cards it measures instead a page that already holds long answers and many tool
// cards while one more answer streams into it. A thread of the real server keeps only its newest
// 100 messages, so that page is served by the fake server (fake_ws_server.mjs) with the client
// the binary embeds: the page's work is that of the same patches.
//
// Several binaries, comma-separated, are measured in turn, round after round, so that old and
// new are compared under the same load. Nothing here runs in CI.
//
//   npm run measure:soak -- [--binary ../build/tidewharf,old/tidewharf] [--rounds 1]
//       [--minutes 18] [--tabs 3] [--rate 40] [--switch 30] [--smallest 4096] [--largest 30720]
//       [--delta 46]
//   npm run measure:soak -- --case cards [--answers 40] [--cards 200] [--seconds 30] [--rate 40]
//
// TIDEWHARF_PROFILE=1 also prints where the page's main thread spent the last minute (the soak)
// or the whole stream (cards), by function; TIDEWHARF_TRACE=1, by the kind of work the browser
// traced (scripts, style, layout, paint) over 10 seconds at the end.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBareChromium } from '../tests/e2e/bare_chromium.mjs';
import { markdownAnswer } from '../tests/e2e/real_server_streaming.mjs';
import { claudeScenario, openRpc, patchOperations, storedTabs } from '../tests/e2e/real_server_session.mjs';
import { startServer, stopServer } from '../tests/e2e/server_process.mjs';
import { importClientModule, startFakeServer, webDir } from './fake_ws_server.mjs';
import { selfTimes } from './profile_summary.mjs';

const text = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const number = (name, fallback) => Number(text(name, fallback));

const binaries = text('binary', '../build/tidewharf')
  .split(',')
  .map((binary) => path.resolve(webDir, binary));
const fakeAgent = path.resolve(webDir, process.env.TIDEWHARF_FAKE_AGENT_BIN ?? text('fake-agent', '../build-test/tests/fakes/tidewharf_fake_agent'));
const measuredCase = text('case', 'soak');
const rounds = number('rounds', 1);
const profile = process.env.TIDEWHARF_PROFILE !== undefined;
const tracing = process.env.TIDEWHARF_TRACE !== undefined;

// In the page: frames, long tasks and their time, bucketed by the window of `seconds` in which they fell.
function watchPage(seconds) {
  const start = performance.now();
  const windows = [];
  const at = (time) => (windows[Math.max(0, Math.floor((time - start) / (seconds * 1000)))] ??= { frames: 0, longTasks: 0, longMs: 0, longestMs: 0 });
  requestAnimationFrame(function tick(time) {
    at(time).frames += 1;
    requestAnimationFrame(tick);
  });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      const bucket = at(entry.startTime);
      bucket.longTasks += 1;
      bucket.longMs += entry.duration;
      bucket.longestMs = Math.max(bucket.longestMs, entry.duration);
    }
  }).observe({ type: 'longtask' });
  window.__measured = windows;
}

async function pageMetrics(page) {
  const { metrics } = await page.cdp('Performance.getMetrics');
  const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? 0;
  return { heapMiB: value('JSHeapUsedSize') / 1024 / 1024, nodes: value('Nodes') };
}

async function startProfile(page) {
  await page.cdp('Profiler.enable');
  await page.cdp('Profiler.start');
}

// Self time by function, the 25 largest; the whole profile is kept in the file that
// TIDEWHARF_PROFILE names, if it names one (1 names none).
async function printProfile(page) {
  const { profile: taken } = await page.cdp('Profiler.stop');
  if (process.env.TIDEWHARF_PROFILE !== '1') writeFileSync(process.env.TIDEWHARF_PROFILE, JSON.stringify(taken));
  console.log(selfTimes(taken));
}

// The time of each kind of traced event on the page's main thread (nested kinds count in each).
async function printTrace(traced, seconds) {
  const events = await traced;
  // The page's main thread is the renderer's main thread that ran the most.
  const mains = events.filter((event) => event.name === 'thread_name' && event.args?.name === 'CrRendererMain');
  const busy = (thread) => events.reduce((sum, event) => (event.name === 'RunTask' && event.pid === thread.pid && event.tid === thread.tid ? sum + (event.dur ?? 0) : sum), 0);
  const main = mains.sort((a, b) => busy(b) - busy(a))[0];
  const byName = new Map();
  for (const event of events) {
    if (event.ph !== 'X' || event.pid !== main?.pid || event.tid !== main?.tid) continue;
    byName.set(event.name, (byName.get(event.name) ?? 0) + (event.dur ?? 0) / 1000);
  }
  const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 16);
  console.log(`  traced over ${seconds} s:\n${top.map(([name, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${name}`).join('\n')}`);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A seeded generator, so that every binary is given the same answers.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const toolUse = (id, command) => ({
  type: 'assistant',
  uuid: `tool-${id}`,
  parent_tool_use_id: null,
  message: { id: `msg-tool-${id}`, role: 'assistant', content: [{ type: 'tool_use', id: `toolu_${id}`, name: 'Bash', input: { command } }] },
});
const toolResult = (id, output) => ({
  type: 'user',
  uuid: `result-${id}`,
  parent_tool_use_id: null,
  message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: `toolu_${id}`, content: [{ type: 'text', text: output }] }] },
});
const promptText = (tab, turn) => `Tab ${tab}, turn ${turn}: go on with the next step.`;

/**
 * The fake agent's part for one tab: every turn takes the prompt, echoes it, streams an answer
 * from its file at `rate` deltas a second, runs a command and ends.
 */
function tabScenario(directory, tab, turns, { rate, smallest, largest, delta }) {
  const next = random(tab + 1);
  const steps = [];
  for (let turn = 0; turn < turns; turn += 1) {
    const size = Math.round(smallest + next() * (largest - smallest));
    const file = path.join(directory, `answer-${turn}.md`);
    writeFileSync(file, markdownAnswer(size));
    const id = `${tab}-${turn}`;
    steps.push(
      { expect: { type: 'user' } },
      { send_in_conversation: { type: 'user', parent_tool_use_id: null, message: { role: 'user', content: [{ type: 'text', text: promptText(tab, turn) }] } }, echo: true },
      { text_deltas: { text_file: file, count: Math.ceil(size / delta), per_second: rate } },
      { send_in_conversation: toolUse(id, `npm test -- --grep "step ${turn}"`) },
      { send_in_conversation: toolResult(id, `PASS step ${turn}\nTests: ${turn + 1} passed`) },
      { send_in_conversation: { type: 'result', subtype: 'success', is_error: false } },
    );
  }
  const [handshake] = claudeScenario([]);
  // The server reads Claude Code's settings once the conversation is open, sets its sandbox and
  // its permission mode.
  const settings = ['get_settings', 'apply_flag_settings', 'set_permission_mode', 'get_settings'].map((subtype) => ({ expect: { type: 'control_request', request: { subtype } }, program: true }));
  return [handshake, ...settings, ...steps, { serve: {} }];
}

async function soak(binary) {
  const minutes = number('minutes', 18);
  const tabs = number('tabs', 3);
  const rate = number('rate', 40);
  const switchSeconds = number('switch', 30);
  const answers = { rate, smallest: number('smallest', 4096), largest: number('largest', 30 * 1024), delta: number('delta', 46) };
  // Enough turns for the whole run, however short the answers.
  const turns = Math.ceil((minutes * 60 * rate * answers.delta) / answers.smallest) + 2;
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-soak-'));
  let server;
  let rpc;
  let browser;
  try {
    server = await startServer(binary, ['--port', '0'], {
      env: { ...process.env, TIDEWHARF_CLAUDE: fakeAgent, TIDEWHARF_CODEX: path.join(scratch, 'no-codex'), TIDEWHARF_FAKE_LOG: path.join(scratch, 'fake.log'), CLAUDE_CONFIG_DIR: path.join(scratch, 'claude') },
    });
    rpc = openRpc(server.url);
    const sessionIds = [];
    for (let tab = 0; tab < tabs; tab += 1) {
      // The fake agent plays the scenario it finds in its working directory.
      const work = path.join(scratch, `tab-${tab}`);
      mkdirSync(work);
      writeFileSync(path.join(work, 'fake_scenario.json'), JSON.stringify(tabScenario(work, tab, turns, answers)));
      const { session_id: id } = await rpc.call('create_session', { agent_id: 'claude-code', cwd: work });
      sessionIds.push(id);
    }
    browser = await launchBareChromium();
    const page = await browser.newPage({ width: 1280, height: 800, init: storedTabs, initArg: { sessionIds } });
    await page.cdp('Performance.enable');
    await page.goto(server.url);
    await page.waitFor((count) => document.querySelectorAll('.tab').length >= count, tabs, 'every tab');
    await page.evaluate(watchPage, 60);

    // Each tab's next prompt goes once its turn has ended, as a person answers.
    const turn = sessionIds.map(() => 0);
    const ask = (tab) => rpc.call('session.queue_message', { session_id: sessionIds[tab], text: promptText(tab, turn[tab]), images: [] });
    await Promise.all(sessionIds.map((_, tab) => ask(tab)));
    const started = Date.now();
    const end = started + minutes * 60_000;
    let shown = 0;
    let nextSwitch = started + switchSeconds * 1000;
    let nextMinute = started + 60_000;
    let profiling = false;
    let traced;
    const printed = [];
    while (Date.now() < end) {
      await pause(100);
      for (const notification of rpc.notifications.splice(0)) {
        const tab = sessionIds.indexOf(notification.params?.session_id);
        if (tab < 0) continue;
        // The thread's stop flag falls as the turn ends.
        const ended = patchOperations([notification]).some((operation) => /\/can_stop$/.test(operation.path) && operation.value === false);
        if (ended) {
          turn[tab] += 1;
          await ask(tab);
        }
      }
      if (Date.now() >= nextSwitch) {
        nextSwitch += switchSeconds * 1000;
        shown = (shown + 1) % tabs;
        const code = `Digit${shown + 1}`;
        for (const type of ['rawKeyDown', 'keyUp']) await page.cdp('Input.dispatchKeyEvent', { type, key: String(shown + 1), code, windowsVirtualKeyCode: 49 + shown });
      }
      if (profile && !profiling && Date.now() >= end - 60_000) {
        profiling = true;
        await startProfile(page);
      }
      if (tracing && traced === undefined && Date.now() >= end - 10_000) traced = browser.trace(() => pause(10_000));
      if (Date.now() >= nextMinute) {
        nextMinute += 60_000;
        const windows = await page.evaluate(() => window.__measured);
        const minute = windows.length - 2;
        const window = windows[minute] ?? { frames: 0, longTasks: 0, longMs: 0, longestMs: 0 };
        const metrics = await pageMetrics(page);
        const line = { minute: minute + 1, fps: window.frames / 60, longTasks: window.longTasks, longMs: window.longMs, longestMs: window.longestMs, ...metrics, turns: turn.reduce((a, b) => a + b, 0) };
        printed.push(line);
        console.log(
          `  minute ${String(line.minute).padStart(2)}: ${line.fps.toFixed(1).padStart(5)} fps, long tasks ${String(line.longTasks).padStart(4)} taking ${line.longMs.toFixed(0).padStart(6)} ms (longest ${line.longestMs.toFixed(0)} ms), heap ${line.heapMiB.toFixed(1)} MiB, ${line.nodes} nodes, ${line.turns} turns`,
        );
      }
    }
    if (profiling) await printProfile(page);
    if (traced !== undefined) await printTrace(traced, 10);
    if (page.errors.length > 0) console.log(`  page errors:\n${page.errors.join('\n')}`);
    await page.close();
    return printed;
  } finally {
    rpc?.close();
    await browser?.close();
    if (server) await stopServer(server.child);
    rmSync(scratch, { recursive: true, force: true });
  }
}

// The client's files, as the binary serves them, for the fake server to hand out.
async function clientOf(binary) {
  const server = await startServer(binary, ['--port', '0']);
  return {
    url: server.url,
    close: () => stopServer(server.child),
  };
}

async function cards(binary) {
  const answerCount = number('answers', 40);
  const cardCount = number('cards', 200);
  const seconds = number('seconds', 30);
  const rate = number('rate', 40);
  const { sessionRecord, threadRecord } = await importClientModule('tests/unit/helpers/documents.ts');
  const { textMessage, toolMessage } = await importClientModule('tests/unit/helpers/messages.ts');
  const SESSION = 'claude-code/cards';
  const messages = [];
  const answer = markdownAnswer(20 * 1024);
  for (let index = 0; index < Math.max(answerCount, cardCount); index += 1) {
    if (index < answerCount) messages.push(textMessage(`prompt-${index}`, `Step ${index}, please.`, 'user'), textMessage(`answer-${index}`, answer));
    // The cards spread among the answers, as a turn's commands are.
    for (let card = Math.floor((index * cardCount) / Math.max(answerCount, 1)); card < Math.floor(((index + 1) * cardCount) / Math.max(answerCount, 1)) && card < cardCount; card += 1) {
      messages.push(toolMessage({ id: `card-${card}`, command: `npm test -- --grep "case ${card}"`, completed: true, exit_code: 0, duration_ms: 1200 + card, output: `PASS case ${card}` }));
    }
  }
  messages.push(textMessage('streamed', ''));
  const session = sessionRecord({ id: SESSION, agent: 'claude-code', main_thread_id: 'main', title: 'Cards', queue: [], threads: { main: threadRecord({ cwd: '/work/app', error: null, messages }) } });
  const client = await clientOf(binary);
  const server = await startFakeServer({ clientUrl: client.url, sessions: { [SESSION]: session } });
  const browser = await launchBareChromium();
  try {
    const page = await browser.newPage({ width: 1280, height: 800, init: storedTabs, initArg: { sessionIds: [SESSION] } });
    await page.goto(server.url);
    await page.waitFor(() => document.querySelector('[data-message-id="streamed"]') !== null && document.querySelector('main.session-positioning') === null, undefined, 'the session at its end');
    const cardsShown = await page.evaluate(() => document.querySelectorAll('.tool-card').length);
    await page.evaluate(watchPage, seconds + 3600);
    if (profile) await startProfile(page);
    const streamed = markdownAnswer(rate * seconds * 60);
    const started = Date.now();
    const pieces = rate * seconds;
    const streamAll = async () => {
      for (let sent = 0; sent < pieces; await pause(5)) {
        const due = Math.min(pieces, Math.floor(((Date.now() - started) * rate) / 1000));
        for (; sent < due; sent += 1) {
          const at = Math.floor((streamed.length * sent) / pieces);
          server.patch(SESSION, [{ op: 'append', path: `/threads/main/messages/${messages.length - 1}/text`, value: streamed.slice(at, Math.floor((streamed.length * (sent + 1)) / pieces)) }]);
        }
      }
    };
    if (tracing) await printTrace(browser.trace(streamAll), seconds);
    else await streamAll();
    const elapsed = (Date.now() - started) / 1000;
    const [window] = await page.evaluate(() => window.__measured);
    if (profile) await printProfile(page);
    if (page.errors.length > 0) console.log(`  page errors:\n${page.errors.join('\n')}`);
    const line = { answers: answerCount, cards: cardsShown, fps: window.frames / elapsed, longTasks: window.longTasks, longMs: window.longMs, longestMs: window.longestMs };
    console.log(`  ${line.answers} answers, ${line.cards} cards: ${line.fps.toFixed(1)} fps, long tasks ${line.longTasks} taking ${line.longMs.toFixed(0)} ms (longest ${line.longestMs.toFixed(0)} ms)`);
    await page.close();
    return [line];
  } finally {
    await browser.close();
    await server.close();
    await client.close();
  }
}

const measure = measuredCase === 'cards' ? cards : soak;
for (let round = 1; round <= rounds; round += 1) {
  for (const binary of binaries) {
    console.log(`${measuredCase}, round ${round}, ${binary}:`);
    await measure(binary);
  }
}
