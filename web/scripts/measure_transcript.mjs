// Measures the page while a long thread streams: the whole client, served with a fake
// server that speaks the real protocol, shows a session of 100 messages with long code
// blocks, and the server sends text appends to the last one as session.patch frames
// over the WebSocket at a fixed rate. Prints appends and frames per second, the longest
// task of the page's main thread in chromium's trace, the tasks over 50 ms, and which
// message rows React drew again.
//
//   npm run measure:transcript [-- --seconds 5 --rate 1000 --paragraph 50]
import { chromium } from 'playwright-core';
import { buildClient, importClientModule, startFakeServer } from './fake_ws_server.mjs';
import { selfTimes } from './profile_summary.mjs';
import { trackRowRenders } from './row_renders.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const seconds = option('seconds', 5);
const rate = option('rate', 1000);
// With --paragraph N, every Nth append starts a new paragraph, as prose does; without
// it the whole stream is one paragraph that is parsed again on every append.
const paragraph = option('paragraph', 0);
const SESSION = 'claude-code/long-thread';
const LAST = '/threads/main/messages/99/text';

function storedTab(sessionId) {
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionId, themeMode: 'dark' }, tabs: [{ session_id: sessionId }] }));
}

const { longSession } = await importClientModule('tests/pages/fixture_session.ts');
const clientDir = await buildClient();
const server = await startFakeServer({ clientDir, sessions: { [SESSION]: { ...longSession(), id: SESSION, agent: 'claude-code' } } });
const browser = await chromium.launch({
  executablePath: process.env.TIDEWHARF_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(trackRowRenders);
  await context.addInitScript(storedTab, SESSION);
  const page = await context.newPage();
  await page.goto(server.url);
  await page.locator('[data-message-id="long-99"]').waitFor();
  // Opened with its messages, the tab stays hidden until it stands at its end.
  await page.waitForFunction(() => !document.querySelector('.app-main')?.classList.contains('session-positioning'));
  await page.evaluate(() => (window.rowRenders.length = 0));

  // TIDEWHARF_PROFILE=1 also prints where the page's main thread spent its time, and
  // TIDEWHARF_TASKS=1 what the tasks over 40 ms were made of.
  const cdp = process.env.TIDEWHARF_PROFILE ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await page.evaluate(() => {
    window.frameCount = 0;
    const frame = () => {
      window.frameCount += 1;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  // The appends that came due since the last round go out back to back, one frame each.
  const started = performance.now();
  let sent = 0;
  while (performance.now() - started < seconds * 1000) {
    const due = Math.floor(((performance.now() - started) * rate) / 1000);
    for (; sent < due; sent += 1) server.patch(SESSION, [{ op: 'append', path: LAST, value: `${paragraph > 0 && sent % paragraph === 0 ? '\n\n' : ' '}w${sent}` }]);
    await new Promise((resolve) => setTimeout(resolve, 4));
  }
  const elapsed = performance.now() - started;
  const marker = `w${sent - 1}`;
  await page.waitForFunction((text) => document.querySelector('[data-message-id="long-99"]').textContent.endsWith(text), marker, { timeout: 60_000 });
  const { frames, renders, atBottom } = await page.evaluate(() => ({
    frames: window.frameCount,
    renders: window.rowRenders.flat(),
    atBottom: document.documentElement.scrollHeight - innerHeight - scrollY < 2,
  }));
  const caughtUp = performance.now() - started;
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    console.log(selfTimes(profile));
  }
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const tasks = events.filter((e) => e.name === 'RunTask' && e.ph === 'X' && (!main || (e.pid === main.pid && e.tid === main.tid)));
  const longest = Math.max(...tasks.map((task) => task.dur / 1000));
  if (process.env.TIDEWHARF_TASKS) {
    const first = Math.min(...tasks.map((task) => task.ts));
    for (const task of tasks.filter((t) => t.dur > 40_000)) {
      const inside = events.filter((e) => e.ph === 'X' && e.pid === task.pid && e.tid === task.tid && e.ts >= task.ts && e.ts + (e.dur ?? 0) <= task.ts + task.dur && e !== task && (e.dur ?? 0) > 5_000);
      console.log(`task at ${((task.ts - first) / 1000).toFixed(0)} ms, ${(task.dur / 1000).toFixed(1)} ms: ${inside.map((e) => `${e.name} ${(e.dur / 1000).toFixed(1)}`).join(', ')}`);
    }
  }
  const counts = new Map();
  for (const key of renders) counts.set(key, (counts.get(key) ?? 0) + 1);
  console.log(
    JSON.stringify(
      {
        appendsSent: sent,
        appendsPerSecond: Math.round((sent / elapsed) * 1000),
        framesPerSecond: Math.round((frames / caughtUp) * 1000 * 10) / 10,
        longestTaskMs: Math.round(longest * 10) / 10,
        tasksOver50Ms: tasks.filter((task) => task.dur / 1000 > 50).length,
        rowsDrawnAgain: Object.fromEntries(counts),
        followingTheEnd: atBottom,
      },
      null,
      1,
    ),
  );
} finally {
  await browser.close();
  await server.close();
}
