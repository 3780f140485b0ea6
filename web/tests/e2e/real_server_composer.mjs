// The composer against the real server with the scripted fake agent as Claude Code:
// the prompt typed in the page, with a PNG attached to it, is queued by the server
// once with its image, and a typed `/model` is queued as a slash command. A second
// browser connection watches the session's patches as the server publishes them.
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check, launchChromium } from './check_runner.mjs';
import { openRpc, queuedEntries, storedTab } from './real_server_session.mjs';
import { startServer, stopServer } from './server_process.mjs';

// A 1 by 1 PNG.
const PIXEL_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PROMPT = 'Describe the attached picture.';

export async function runRealServerComposerChecks({ binary }) {
  const fakeAgent = process.env.TIDEWHARF_FAKE_AGENT ?? path.join(path.dirname(binary), 'tests', 'fakes', 'tidewharf_fake_agent');
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-composer-'));
  const work = path.join(scratch, 'work');
  mkdirSync(work);
  const logFile = path.join(scratch, 'fake.log');
  const scenario = [
    {
      expect: { type: 'control_request', request: { subtype: 'initialize' } },
      result: {
        commands: [{ name: 'model', description: 'Set the AI model' }],
        models: [
          { value: 'default', displayName: 'Default' },
          { value: 'opus', displayName: 'Opus' },
        ],
      },
    },
    { serve: {} },
  ];
  writeFileSync(path.join(scratch, 'scenario.json'), JSON.stringify(scenario));
  const env = {
    ...process.env,
    TIDEWHARF_CLAUDE: fakeAgent,
    TIDEWHARF_CODEX: fakeAgent,
    TIDEWHARF_FAKE_SCENARIO: path.join(scratch, 'scenario.json'),
    TIDEWHARF_FAKE_LOG: logFile,
    CLAUDE_CONFIG_DIR: path.join(scratch, 'claude'),
  };

  let server;
  let browser;
  let rpc;
  try {
    await check('composer through the real server: the fake agent is built', async () => {
      assert(existsSync(fakeAgent), `no fake agent at ${fakeAgent}; build the tests or set TIDEWHARF_FAKE_AGENT`);
    });
    if (!existsSync(fakeAgent)) return;
    server = await startServer(binary, ['--port', '0'], { env });
    rpc = openRpc(server.url);
    const { session_id: sessionId } = await rpc.call('create_session', { agent_id: 'claude-code', cwd: work });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(storedTab, { sessionId });
    const page = await context.newPage();
    const prompt = page.locator('textarea[aria-label="Prompt"]');
    // Waits until the watching connection has seen the server queue what `match` finds.
    const serverQueued = async (match, what) => {
      const deadline = Date.now() + 30_000;
      for (;;) {
        const found = queuedEntries(rpc.notifications).filter(match);
        if (found.length > 0) return found;
        if (Date.now() > deadline) throw new Error(`The server did not queue ${what} within 30 s.`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };

    await check('composer through the real server: a typed prompt with an attached PNG is queued once, with the image', async () => {
      await page.goto(server.url);
      await page.locator('.session-bar .mode-switch:not([disabled])').waitFor({ timeout: 30_000 });
      await page.locator('.mode-switch').click();
      await prompt.waitFor();
      await page.keyboard.type(PROMPT);
      // What the attach button's file chooser hands over.
      await page.locator('.image-chooser').setInputFiles({ name: 'pixel.png', mimeType: 'image/png', buffer: Buffer.from(PIXEL_PNG, 'base64') });
      await page.locator('.session-bar-attachment img[alt="pixel.png"]').waitFor();
      await prompt.press('Enter');
      const [entry] = await serverQueued((value) => value.text === PROMPT, 'the prompt');
      const images = entry.images ?? [];
      assert(images.length === 1 && images[0].name === 'pixel.png', `queued images ${JSON.stringify(images.map((i) => i.name))}`);
      assert(images[0].src === `data:image/png;base64,${PIXEL_PNG}`, `queued image ${String(images[0].src).slice(0, 60)}`);
      // The server confirmed it: the draft is gone and the transcript lists it as queued.
      await prompt.waitFor({ state: 'detached' });
      await page.locator('.session-bar-attachment').waitFor({ state: 'detached' });
      await page.locator(`.queued-message:has-text("${PROMPT}")`).waitFor();
    });

    await check('composer through the real server: a typed /model is queued as a slash command', async () => {
      await page.locator('.mode-switch').click();
      await prompt.waitFor();
      await page.keyboard.type('/model opus');
      await page.keyboard.press('Enter');
      await serverQueued((value) => value.text === '/model opus', 'the model command');
      await prompt.waitFor({ state: 'detached' });
      assert(queuedEntries(rpc.notifications).filter((value) => value.text === PROMPT).length === 1, 'the prompt was queued twice');
    });
  } finally {
    rpc?.close();
    await browser?.close();
    if (server) await stopServer(server.child);
    rmSync(scratch, { recursive: true, force: true });
  }
}
