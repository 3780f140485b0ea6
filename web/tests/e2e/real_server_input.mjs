// Keys and file drops in a session tab of the real server, with the fake agent as Claude
// Code: a bare "/" offers every command, the keys that would enter text mode leave a
// prompt being delivered and the open settings panel alone, and a file dragged over a
// page where it cannot be attached is refused instead of being left to the browser.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, latestValue, relaySocket, startRealSession, storedTab } from './real_server_session.mjs';

const COMMANDS = [
  { name: 'model', description: 'Set the AI model' },
  { name: 'compact', description: 'Compact the conversation' },
  { name: 'review', description: 'Review the changes' },
];
// A 1 by 1 PNG.
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// Notes, after every handler of the page has run, whether each drag event was cancelled.
function recordDragEvents() {
  window.__dragEvents = [];
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (event) => {
      setTimeout(() => window.__dragEvents.push({ type, prevented: event.defaultPrevented }), 0);
    });
  }
}

export async function runRealServerInputChecks({ binary }) {
  const session = await startRealSession({ binary, scenario: claudeScenario(COMMANDS, { prompt_plays: [{ delay_ms: 0 }] }), name: 'input' });
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(storedTab, { sessionId: session.sessionId });
    await context.addInitScript(recordDragEvents);
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    // The server's reply to the prompt is held on its way while `holdPrompt` is set.
    let holdPrompt = false;
    const promptIds = new Set();
    const relay = await relaySocket(
      page,
      (frame) => (holdPrompt && promptIds.has(frame.id) ? 'hold' : undefined),
      (frame) => {
        if (frame.method === 'session.queue_message' && Array.isArray(frame.params?.images)) promptIds.add(frame.id);
      },
    );
    const prompt = page.locator('textarea[aria-label="Prompt"]');
    const inputMode = () => page.evaluate(() => document.documentElement.dataset.inputMode);
    // Each check starts from a freshly loaded tab in command mode with an empty draft.
    const freshPage = async () => {
      await page.goto(session.url);
      await page.locator('.session-bar .mode-switch:not([disabled])').waitFor();
    };

    await check('real server: "/" alone in command mode opens text mode with every command of the session', async () => {
      await freshPage();
      const commands = latestValue(session.rpc.notifications, 'available_commands') ?? [];
      assert(commands.length >= COMMANDS.length, `the session offers ${JSON.stringify(commands)}`);
      await page.keyboard.press('/');
      await page.locator('#command-menu').waitFor();
      const shown = await page.$$eval('#command-menu .command-option code', (codes) => codes.map((code) => code.textContent));
      const expected = commands.map((command) => `/${command.name.replace(/^\/+/, '')}`);
      assert(JSON.stringify(shown) === JSON.stringify(expected), `the menu offers ${JSON.stringify(shown)}, the session ${JSON.stringify(expected)}`);
      assert((await prompt.inputValue()) === '/', `the draft is ${JSON.stringify(await prompt.inputValue())}`);
      assert((await inputMode()) === 'text', 'not in text mode');
    });

    await check('real server: Tab leaves command mode alone while a prompt is being delivered, so N still works', async () => {
      await freshPage();
      holdPrompt = true;
      await page.keyboard.press('Tab');
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Prompt');
      await prompt.fill('list the files');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('textarea[aria-label="Prompt"]')?.disabled === true);
      // The page sent the prompt and waits for the server's answer, held on its way.
      const deadline = Date.now() + 30_000;
      while (relay.held.length === 0) {
        assert(Date.now() < deadline, 'the server did not answer the prompt within 30 s');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      await page.keyboard.press('Tab');
      assert((await inputMode()) === 'command', `Tab switched to ${await inputMode()} mode while the prompt was on its way`);
      await page.keyboard.press('KeyN');
      await page.locator('h1:text-is("New session")').waitFor({ timeout: 10_000 });
      holdPrompt = false;
      relay.release();
      await page.keyboard.press('Digit1');
      await page.locator('.transcript[data-active] .transcript-message.user-message:has-text("list the files")').waitFor();
      await prompt.waitFor({ state: 'detached' });
    });

    await check('real server: with the settings panel open Tab types nothing behind it and Escape closes it', async () => {
      await freshPage();
      await page.keyboard.press('KeyS');
      await page.locator('.settings-panel[role="dialog"]').waitFor();
      await page.keyboard.press('Tab');
      assert((await inputMode()) === 'command', `Tab switched to ${await inputMode()} mode behind the panel`);
      const focused = await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
      assert(focused !== 'Prompt', 'the prompt field behind the panel took the focus');
      await page.keyboard.press('Escape');
      await page.locator('.settings-panel').waitFor({ state: 'detached', timeout: 10_000 });
      await page.keyboard.press('Tab');
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Prompt');
    });

    await check('real server: a file dragged over the New-session page is refused, and over the main thread it is attached', async () => {
      await freshPage();
      const file = path.join(session.work, 'dropped.png');
      writeFileSync(file, Buffer.from(PIXEL_PNG, 'base64'));
      const cdp = await context.newCDPSession(page);
      const dragEvents = () => page.evaluate(() => window.__dragEvents.splice(0));
      // A drag of a file from outside the browser, as the operating system hands it in.
      const dragFile = async () => {
        const data = { items: [], files: [file], dragOperationsMask: 1 };
        for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x: 500, y: 300, data });
        // The page notes each event in a task of its own; this task runs after them.
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      };
      await page.keyboard.press('KeyN');
      await page.locator('h1:text-is("New session")').waitFor();
      await dragFile();
      // A dragover or drop left uncancelled lets the browser open the file in place of the page.
      const refused = await dragEvents();
      assert(refused.some((event) => event.type === 'dragover'), `the page saw no dragover: ${JSON.stringify(refused)}`);
      assert(refused.every((event) => event.prevented), `events left to the browser: ${JSON.stringify(refused)}`);
      assert(page.url().startsWith(session.url), `the page is now ${page.url()}`);
      await page.keyboard.press('Digit1');
      await page.locator('.transcript[data-active]').waitFor();
      await dragFile();
      await page.locator('.session-bar-attachment img[alt="dropped.png"]').waitFor();
      await page.locator('button[aria-label="Remove dropped.png"]').click();
      await page.locator('.session-bar-attachment').waitFor({ state: 'detached' });
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
    });
    await context.close();
  } finally {
    await browser.close();
    await session.close();
  }
}

await runAlone(import.meta.url, () => runRealServerInputChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
