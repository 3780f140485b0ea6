// A long session opened for the first time, through the real server with the fake agent as
// Claude Code: the page shows it only once it stands at its end, also when its views come
// many frames after the tab, as on a slow or busy machine.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, patchOperations, seen, startRealSession, storedTab } from './real_server_session.mjs';
import { markdownAnswer } from './real_server_streaming.mjs';

const SESSION_VIEWS = /\/assets\/session_views-[A-Za-z0-9_-]+\.js$/;

// Runs in the page before its scripts, every frame before it is drawn: a transcript on show
// that is not at its end is a flash of its top. Counts the frames since the page began to
// position the transcript.
function watchFrames() {
  window.flashes = [];
  window.framesPositioned = 0;
  let frames = 0;
  let positionedAt;
  const watch = () => {
    frames += 1;
    const shown = document.querySelector('section.transcript[data-active]');
    const hidden = document.querySelector('.app-main')?.classList.contains('session-positioning');
    if (hidden && positionedAt === undefined) positionedAt = frames;
    if (positionedAt !== undefined) window.framesPositioned = frames - positionedAt;
    const gap = document.documentElement.scrollHeight - innerHeight - scrollY;
    if (shown && !hidden && gap >= 2) window.flashes.push(Math.round(gap));
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

export async function runRealServerOpeningChecks({ binary }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-opening-'));
  const answer = markdownAnswer(300 * 1024);
  const textFile = path.join(scratch, 'answer.md');
  writeFileSync(textFile, answer);
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ text_deltas: { text_file: textFile, count: 20 } }] }), name: 'opening' });
  const browser = await launchChromium();
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
    const streamed = () => patchOperations(session.rpc.notifications).reduce((sum, operation) => sum + (operation.op === 'append' ? String(operation.value).length : 0), 0);
    await seen(() => streamed() >= answer.length, 'the whole answer');
    // The answer's last marking word that stands whole.
    const lastWord = [...answer.matchAll(/w\d+[a-f](?=\W)/g)].at(-1)[0];

    for (const [how, lateFrames] of [
      ['its views at once', 0],
      ['its views 60 frames after the tab', 60],
    ]) {
      await check(`real server: a long session opened for the first time with ${how} shows only once it stands at its end`, async () => {
        const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
        try {
          await context.addInitScript(storedTab, { sessionId: session.sessionId });
          await context.addInitScript(watchFrames);
          const page = await context.newPage();
          page.setDefaultTimeout(60_000);
          const errors = [];
          page.on('pageerror', (error) => errors.push(String(error)));
          if (lateFrames > 0) {
            await page.route(SESSION_VIEWS, async (route) => {
              await page.waitForFunction((frames) => window.framesPositioned >= frames, lateFrames);
              await route.continue();
            });
          }
          await page.goto(session.url);
          await page.waitForFunction((word) => [...document.querySelectorAll('section.transcript[data-active] .assistant-message')].at(-1)?.textContent.includes(word), lastWord);
          await page.waitForFunction(() => !document.querySelector('.app-main').classList.contains('session-positioning'));
          await page.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
          const { flashes, gap, positioned } = await page.evaluate(() => ({
            flashes: window.flashes,
            gap: document.documentElement.scrollHeight - innerHeight - scrollY,
            positioned: window.framesPositioned,
          }));
          assert(positioned >= lateFrames, `the views came after ${positioned} frames`);
          assert(flashes.length === 0, `the transcript showed away from its end: ${flashes.slice(0, 5).join(', ')} pixels`);
          assert(gap < 2, `the page stands ${gap} pixels above its end`);
          assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
        } finally {
          await context.close();
        }
      });
    }
  } finally {
    await browser.close();
    await session.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerOpeningChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
