// A log of 12,000 lines pasted into the prompt and sent, through the real server with the
// fake agent as Claude Code: the page takes the paste, sends it and shows it in the
// transcript without freezing (long_tasks.mjs tells how the bound is set).
import path from 'node:path';
import { launchBareChromium } from './bare_chromium.mjs';
import { assert, check, runAlone, webDir } from './check_runner.mjs';
import { pageTimer } from './long_tasks.mjs';
import { claudeScenario, startRealSession, storedTab } from './real_server_session.mjs';

const LINES = 12_000;
const logLine = (index) => `2024-05-01 12:00:${String(index % 60).padStart(2, '0')} DEBUG build step ${index}: compiled module ${index % 300} in ${index % 89} ms`;
const LOG = Array.from({ length: LINES }, (_, index) => logLine(index)).join('\n');

export async function runRealServerSizeChecks({ binary }) {
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ delay_ms: 0 }] }), name: 'sizes' });
  const browser = await launchBareChromium();
  try {
    const page = await browser.newPage({ width: 1100, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
    await page.goto(session.url);
    await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
    const timer = pageTimer(browser, session.url);

    await check(`real server: a log of ${LINES.toLocaleString('en')} lines pasted into the prompt and sent shows without freezing the page`, async () => {
      await page.click('.session-bar .mode-switch');
      await page.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Prompt');
      const pasted = await timer.measure(page, async () => {
        await page.fill(LOG);
        await page.waitFor((length) => document.querySelector('textarea[aria-label="Prompt"]').value.length === length, LOG.length);
      });
      // Taller than the field can show, the log is given the field's greatest height without
      // the page measuring it.
      const field = await page.evaluate(() => {
        const style = getComputedStyle(document.querySelector('textarea[aria-label="Prompt"]'));
        return { height: style.height, greatest: style.maxHeight };
      });
      // Within the sixty-fourth of a pixel to which the browser lays boxes out.
      assert(
        Math.abs(parseFloat(field.height) - parseFloat(field.greatest)) < 1 / 32,
        `the field holding the log is ${field.height} high, its greatest height ${field.greatest}`,
      );
      const sent = await timer.measure(page, async () => {
        await page.press('Enter');
        await page.waitFor(
          (last) => [...document.querySelectorAll('section.transcript[data-active] .user-message')].some((message) => message.textContent.includes(last)),
          logLine(LINES - 1),
          'the sent log in the transcript',
        );
      });
      const prompt = await page.evaluate(() => document.querySelector('textarea[aria-label="Prompt"]')?.value ?? '');
      assert(prompt === '', `the prompt still holds ${prompt.length} characters`);
      // The browser lays the pasted text out in the field in a task of its own, whatever the
      // page does (see the report of the check); the page's part is its scripts' tasks.
      timer.within("pasting it, the page's scripts", pasted, pasted.scriptCpu);
      timer.within('sending it until it shows', sent);
      timer.verdict();
      assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
    });
  } finally {
    await browser.close();
    await session.close();
  }
}

await runAlone(import.meta.url, () => runRealServerSizeChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
