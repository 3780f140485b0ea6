// A session that never had a prompt, through the real server with the fake agent as
// Claude Code: Claude Code keeps a conversation only from its first prompt on, so once
// the server has restarted, or the session has closed while no page looked at it, the
// session has nothing left to open. The page comes back by itself, puts a new session
// of the same agent in the same folder in the tab's place, and a prompt typed there
// reaches the agent, with no failure in the server's log. That tab has held a message
// from then on: when its conversation is not found the next time (the fake saves
// nothing, as if it were saved where this server does not look), the tab stays, says
// where Claude Code's conversations were looked for and offers Relaunch; once the
// saved conversation is there and the page is loaded again, the tab shows it.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, fakeAgentEnv, fakeEvents, openRpc, seen } from './real_server_session.mjs';
import { startServer, stopServer } from './server_process.mjs';

const PROMPT = 'The first prompt, typed after the return';
const ANSWER = 'The answer, as the saved conversation keeps it';

/** The page's stored tabs. */
function storedTabs(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('tidewharf') ?? '{}').tabs ?? []);
}

/** Saves the conversation as Claude Code would have: the prompt and its answer. */
function saveConversation(projects, conversation, work) {
  const file = path.join(projects, 'p', `${conversation}.jsonl`);
  mkdirSync(path.dirname(file), { recursive: true });
  const records = [
    { type: 'user', uuid: 'u1', parentUuid: null, sessionId: conversation, cwd: work, message: { role: 'user', content: PROMPT } },
    {
      type: 'assistant',
      uuid: 'a1',
      parentUuid: 'u1',
      sessionId: conversation,
      cwd: work,
      message: { role: 'assistant', content: [{ type: 'text', text: ANSWER }] },
    },
  ];
  writeFileSync(file, records.map((record) => `${JSON.stringify(record)}\n`).join(''));
}

/** The session id of the page's one tab, once it is not `old`. */
function soleTabOtherThan(page, old) {
  return page.waitForFunction((previous) => {
    const tabs = JSON.parse(localStorage.getItem('tidewharf') ?? '{}').tabs ?? [];
    return tabs.length === 1 && tabs[0].session_id !== previous ? tabs[0] : undefined;
  }, old);
}

// How the session is left: the server restarts under the open page, or the page goes
// away and the session closes as soon as its last subscriber has left.
const WAYS_AWAY = [
  {
    name: 'after a restart',
    limits: undefined,
    // The page stays open through the restart.
    pageStays: true,
    async leave({ page, binary, env, server }) {
      const port = new URL(server.url).port;
      await stopServer(server.child);
      await page.locator('.app-shell[data-connected="false"]').waitFor();
      const restarted = await startServer(binary, ['--port', port], { env });
      await page.locator('.app-shell[data-connected="true"]').waitFor();
      return restarted;
    },
  },
  {
    name: 'after the idle close',
    limits: 'idle_close_delay=0ms',
    pageStays: false,
    async leave({ page, server, sessionId }) {
      await page.goto('about:blank');
      const rpc = openRpc(server.url);
      try {
        // Claude Code lists only what it saved: once closed, the session is not listed at all.
        const deadline = Date.now() + 30_000;
        for (;;) {
          const { sessions } = await rpc.call('get_sessions', {});
          if (!sessions.some((entry) => entry.session_id === sessionId && entry.open === true)) break;
          assert(Date.now() < deadline, 'The session stayed open after its page went away.');
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      } finally {
        rpc.close();
      }
      await page.goto(server.url);
      return server;
    },
  },
];

export async function runRealServerUnsavedSessionChecks({ binary }) {
  const browser = await launchChromium();
  try {
    for (const way of WAYS_AWAY) {
      await check(`real server: a session that never had a prompt comes back ${way.name} as a new session in its folder, which takes a prompt and is kept, with Relaunch, while its saved conversation is not found`, () =>
        checkWayAway(browser, binary, way),
      );
    }
  } finally {
    await browser.close();
  }
}

async function checkWayAway(browser, binary, way) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-unsaved-'));
  const work = path.join(scratch, 'work');
  mkdirSync(work);
  // Every prompt is echoed and its turn ended; the fake writes no transcript, as Claude
  // Code writes none before the first prompt.
  writeFileSync(path.join(scratch, 'scenario.json'), JSON.stringify(claudeScenario([], { prompt_plays: [{ delay_ms: 0 }] })));
  const logFile = path.join(scratch, 'fake.log');
  // Claude Code alone, so that the new-session form has its agent chosen.
  const { TIDEWHARF_CODEX: _codex, ...env } = fakeAgentEnv(binary, scratch);
  if (way.limits !== undefined) env.TIDEWHARF_LIMITS = way.limits;

  let server;
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  try {
    server = await startServer(binary, ['--port', '0'], { env });
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);

    await page.goto(server.url);
    await page.waitForFunction(() => document.querySelector('.new-session-start')?.disabled === false);
    await page.fill('.new-session-cwd', work);
    await page.click('.new-session-start');
    const first = await (await soleTabOtherThan(page, undefined)).jsonValue();
    // Loaded: the session's document has shown its folder.
    await page.locator('.session-bar .mode-switch:not([disabled])').waitFor();
    const unsaved = first.session_id;
    assert(unsaved.startsWith('claude-code/'), `the new tab holds ${unsaved}`);

    server = await way.leave({ page, binary, env, server, sessionId: unsaved });

    const renewed = await (
      await soleTabOtherThan(page, unsaved).catch(async (error) => {
        const shown = await page.locator('.transcript[data-active]').textContent();
        throw new Error(`The tab stayed on the old session, showing ${JSON.stringify(shown)}: ${error.message}`);
      })
    ).jsonValue();
    assert(renewed.session_id.startsWith('claude-code/') && renewed.cwd === work, `the tab now holds ${JSON.stringify(renewed)}`);

    await page.locator('.session-bar .mode-switch:not([disabled])').click();
    const prompt = page.locator('textarea[aria-label="Prompt"]');
    await prompt.fill(PROMPT);
    await prompt.press('Enter');
    await page.locator(`.transcript[data-active] .transcript-message.user-message:has-text("${PROMPT}")`).waitFor();
    const handed = (event) => event.event === 'echoed' && JSON.stringify(event.message).includes(PROMPT);
    await seen(() => fakeEvents(logFile).some(handed), 'the prompt handed to the agent');

    const events = fakeEvents(logFile);
    const echoed = events.filter(handed);
    assert(echoed.length === 1, `the agent was handed the prompt ${echoed.length} times`);
    const starts = events.filter((event) => event.event === 'start');
    const last = starts.at(-1);
    assert(starts.length === 2 && last.cwd === work, `the agents started: ${JSON.stringify(starts.map((start) => start.cwd))}`);
    assert(!JSON.stringify(last.argv).includes('--resume'), `the new session's agent resumed: ${JSON.stringify(last.argv)}`);
    assert(!/\bERROR\b/.test(server.log()), `the server logged an error:\n${server.log()}`);

    // Away again: the tab that held a message is not taken for one never saved.
    const projects = path.join(scratch, 'claude', 'projects');
    server = await way.leave({ page, binary, env, server, sessionId: renewed.session_id });
    const controls = page.locator('.transcript[data-active] .conversation-controls');
    await controls.getByText(`The saved conversation was not found in ${projects}, where Claude Code keeps`).waitFor();
    await controls.getByRole('button', { name: 'Relaunch' }).waitFor();
    const kept = await storedTabs(page);
    assert(
      kept.length === 1 && kept[0].session_id === renewed.session_id && kept[0].held_messages === true,
      `the tabs are now ${JSON.stringify(kept)}`,
    );

    // The saved conversation is where Claude Code looks: the page, loaded again, shows it.
    saveConversation(projects, renewed.session_id.slice('claude-code/'.length), work);
    server = await way.leave({ page, binary, env, server, sessionId: renewed.session_id });
    if (way.pageStays) await page.reload();
    await page.locator(`.transcript[data-active] .transcript-message:has-text("${ANSWER}")`).waitFor();
    await page.locator(`.transcript[data-active] .transcript-message.user-message:has-text("${PROMPT}")`).waitFor();
    const shown = await page.locator('.transcript[data-active]').textContent();
    assert(!shown.includes('was not found'), `the tab still shows: ${shown}`);
    const back = await storedTabs(page);
    assert(back.length === 1 && back[0].session_id === renewed.session_id, `the tabs are now ${JSON.stringify(back)}`);
    assert(!/\bERROR\b/.test(server.log()), `the server logged an error:\n${server.log()}`);
  } finally {
    await context.close();
    if (server) await stopServer(server.child);
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerUnsavedSessionChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
