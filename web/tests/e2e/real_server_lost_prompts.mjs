// Prompts waiting in the queue when the server restarts, through the real server with the
// fake agent as Claude Code holding its turn open: the page comes back by itself, says
// that the server no longer holds them and puts their texts back into the composer;
// a prompt typed while the server was away still goes once, and nothing else is sent.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, fakeAgentEnv, fakeEvents, storedTab } from './real_server_session.mjs';
import { startServer, stopServer } from './server_process.mjs';

const CONVERSATION = '3f1c2b7a-9d4e-4a6b-8c5d-2e7f1a9b0c3d';
const SESSION = `claude-code/${CONVERSATION}`;
const WAITING = 24;
const waitingText = (index) => `Waiting prompt ${index + 1} of ${WAITING}`;
const FIRST = 'The prompt the agent works on';
const OFFLINE = 'Typed while the server was away';

/** The texts of the prompts the fake agent was handed, in both of its runs. */
function echoedTexts(logFile) {
  return fakeEvents(logFile)
    .filter((event) => event.event === 'echoed')
    .map((event) => JSON.stringify(event.message));
}

export async function runRealServerLostPromptChecks({ binary }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-lost-prompts-'));
  const work = path.join(scratch, 'work');
  mkdirSync(work);
  // A saved conversation, so that the restarted server opens the session again.
  const saved = path.join(scratch, 'claude', 'projects', 'p', `${CONVERSATION}.jsonl`);
  mkdirSync(path.dirname(saved), { recursive: true });
  const line = { type: 'user', uuid: 'u1', parentUuid: null, sessionId: CONVERSATION, cwd: work, message: { role: 'user', content: 'Hello.' } };
  writeFileSync(saved, `${JSON.stringify(line)}\n`);
  // Every prompt is echoed and its turn then stays open: the agent keeps working.
  writeFileSync(path.join(scratch, 'scenario.json'), JSON.stringify(claudeScenario([], { claude_sessions: [CONVERSATION], prompt_plays: [{ hold: true }] })));
  const logFile = path.join(scratch, 'fake.log');
  const env = fakeAgentEnv(binary, scratch);

  let server;
  let browser;
  try {
    server = await startServer(binary, ['--port', '0'], { env });
    const port = new URL(server.url).port;
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
    await context.addInitScript(storedTab, { sessionId: SESSION });
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    const prompt = page.locator('textarea[aria-label="Prompt"]');
    const queued = page.locator('.transcript[data-active] .queued-message');
    const typePrompt = async (text) => {
      await page.locator('.session-bar .mode-switch:not([disabled])').click();
      await prompt.fill(text);
      await prompt.press('Enter');
    };

    await check('real server: prompts waiting in the queue when the server restarts come back into the composer with a notice, and are not sent', async () => {
      await page.goto(server.url);
      await typePrompt(FIRST);
      await page.locator(`.transcript[data-active] .transcript-message.user-message:has-text("${FIRST}")`).waitFor();
      for (let index = 0; index < WAITING; index += 1) {
        await prompt.waitFor({ state: 'detached' });
        await typePrompt(waitingText(index));
      }
      await prompt.waitFor({ state: 'detached' });
      await page.waitForFunction((count) => document.querySelectorAll('.transcript[data-active] .queued-message').length === count, WAITING);

      await stopServer(server.child);
      await page.locator('.app-shell[data-connected="false"]').waitFor();
      // Held by the page until a server answers: it is no loss, and goes out once.
      await typePrompt(OFFLINE);
      server = await startServer(binary, ['--port', port], { env });
      await page.locator('.app-shell[data-connected="true"]').waitFor();

      const notice = page.locator('.session-bar-lost[role="alert"]');
      await notice.waitFor();
      const title = await notice.locator('.session-bar-recovery-title').textContent();
      assert(
        title === `After the reconnection the server no longer holds ${WAITING} queued messages that had not reached the agent.`,
        `the notice says ${JSON.stringify(title)}`,
      );
      const expected = Array.from({ length: WAITING }, (_, index) => waitingText(index)).join('\n\n');
      await page.waitForFunction(
        (text) => document.querySelector('textarea[aria-label="Prompt"]')?.value === text,
        expected,
      );
      await notice.locator('text=Their text is back in the message box.').waitFor();
      // The prompt typed while away reaches the agent once; the lost ones never do.
      await page.locator(`.transcript[data-active] .transcript-message.user-message:has-text("${OFFLINE}")`).waitFor();
      const echoed = echoedTexts(logFile);
      const times = (text) => echoed.filter((message) => message.includes(text)).length;
      assert(times(OFFLINE) === 1, `the agent was handed the prompt typed while away ${times(OFFLINE)} times`);
      assert(times(FIRST) === 1, `the agent was handed the first prompt ${times(FIRST)} times`);
      const resent = Array.from({ length: WAITING }, (_, index) => waitingText(index)).filter((text) => times(text) > 0);
      assert(resent.length === 0, `the agent was handed ${JSON.stringify(resent)}`);
      assert((await queued.count()) === 0, `the queue shows ${await queued.count()} messages`);
    });
  } finally {
    await browser?.close();
    if (server) await stopServer(server.child);
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerLostPromptChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
