// Approval answers that must reach the server whatever the connection does, through the
// real server with the fake agent as Claude Code asking for permission: an answer whose
// frame is lost as the socket dies (the socket still said it was open), one whose reply
// is lost so, and two answers given while the server cannot be reached.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, openRpc, relaySocket, seen, startRealSession, storedTab } from './real_server_session.mjs';

// A second permission request of the same turn, written once the check asks for it.
const SECOND_ASK = {
  type: 'control_request',
  request_id: 'ask-second',
  request: { subtype: 'can_use_tool', tool_name: 'Bash', tool_use_id: 'toolu_ask-second', input: { command: 'pwd' }, decision_reason: 'Bash runs commands' },
};

/** The session's document as the server holds it now, read over a connection of its own. */
async function currentDocument(session) {
  const rpc = openRpc(session.url);
  try {
    await rpc.call('session.subscribe', { session_id: session.sessionId });
    const whole = await seen(
      () => rpc.notifications.find((message) => message.method === 'session.patch' && message.params.patch?.[0]?.path === ''),
      'the whole document',
    );
    return whole.params.patch[0].value;
  } finally {
    rpc.close();
  }
}

/** The tool messages of the document, each with its thread. */
function toolMessages(document) {
  return Object.entries(document.threads).flatMap(([threadId, thread]) =>
    thread.messages.filter((message) => message?.type === 'tool').map((message) => ({ ...message, threadId })),
  );
}

/** Reads the server's document until `find` gives something; a hang fails after 30 s. */
async function serverShows(session, find, what) {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const found = find(toolMessages(await currentDocument(session)));
    if (found !== undefined && found !== false) return found;
    if (Date.now() > deadline) throw new Error(`The server's document did not show ${what} within 30 s.`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * What the agent was told for the permission request behind a tool message (`allow` or
 * `deny`), as the fake agent logged the server's answer; undefined before any answer.
 */
function agentAnswer(session, toolId) {
  const log = path.join(path.dirname(session.work), 'fake.log');
  if (!existsSync(log)) return undefined;
  const requestId = toolId.replace(/^toolu_/, '');
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    if (line === '') continue;
    const event = JSON.parse(line);
    const answer = event.event === 'received' && event.message?.type === 'control_response' ? event.message.response : undefined;
    if (answer?.request_id === requestId) return answer.response?.behavior;
  }
  return undefined;
}

const awaiting = (tools) => tools.filter((tool) => tool.needs_approval === true);

/** The request of this check's approval is answered, whatever the page did, so that the next prompt plays a turn of its own. */
async function answerLeftovers(session) {
  const document = await currentDocument(session);
  for (const tool of awaiting(toolMessages(document))) {
    await session.rpc
      .call('session.tool_respond', { session_id: session.sessionId, thread_id: tool.threadId, message_id: tool.id, allow: false })
      .catch(() => undefined);
  }
}

// How the answer is lost as the socket dies: its frame never reaches the server, or the server's reply never reaches the page.
const LOST_ON_THE_WAY = [
  { name: 'whose frame is lost as the socket dies', lose: 'frame' },
  { name: 'whose reply is lost as the socket dies', lose: 'reply' },
];

export async function runRealServerAnswerChecks({ binary }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-answers-'));
  const secondAsk = path.join(scratch, 'second-ask');
  const scenario = claudeScenario([], { prompt_plays: [{ ask: true }], later: [{ wait_for_file: secondAsk, send: [SECOND_ASK] }] });
  const session = await startRealSession({ binary, scenario, name: 'answers' });
  const browser = await launchChromium();
  try {
    const newPage = async () => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
      await context.addInitScript(storedTab, { sessionId: session.sessionId });
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      return { context, page };
    };
    const prompt = async (text) => {
      await session.rpc.call('session.queue_message', { session_id: session.sessionId, text, images: [] });
      return serverShows(session, (tools) => awaiting(tools)[0], 'a tool awaiting approval');
    };
    const card = (page, id) => page.locator(`.transcript[data-active] section.tool-call[id="event-${id}"]`);
    const errorRows = (page) => page.locator('.transcript[data-active] .transcript-status[data-error]');

    for (const { name, lose } of LOST_ON_THE_WAY) {
      await check(`real server: an Allow ${name} reaches the server after the reconnect, and nothing fails in the person's face`, async () => {
        const asked = await prompt(`Allow, ${lose} lost.`);
        const { context, page } = await newPage();
        try {
          let lostId;
          const relay = await relaySocket(
            page,
            (frame) => {
              if (lostId === undefined || frame.id !== lostId) return undefined;
              lostId = null;
              relay.cut();
              return 'drop';
            },
            (frame) => {
              if (frame.method !== 'session.tool_respond' || lostId !== undefined) return undefined;
              if (lose === 'reply') {
                lostId = frame.id;
                return undefined;
              }
              lostId = null;
              setTimeout(relay.cut, 0);
              return 'drop';
            },
          );
          await page.goto(session.url);
          await card(page, asked.id).locator('.allow-action:not([disabled])').click();
          await page.locator('.app-shell[data-connected="false"]').waitFor();
          const told = await seen(() => agentAnswer(session, asked.id), 'the answer to the agent', 30_000);
          assert(told === 'allow', `the agent was told ${told}`);
          await page.locator('.app-shell[data-connected="true"]').waitFor();
          // The card takes the answer from the new document: no Allow offered again, and no error row.
          await card(page, asked.id).locator('.review-actions').waitFor({ state: 'detached' });
          assert((await errorRows(page).count()) === 0, `the transcript shows ${JSON.stringify(await errorRows(page).allTextContents())}`);
        } finally {
          await context.close();
          await answerLeftovers(session);
        }
      });
    }

    await check('real server: Allow on one approval and Reject on another, both given while the server cannot be reached, both reach it', async () => {
      const first = await prompt('Two things to ask.');
      writeFileSync(secondAsk, '');
      const second = await serverShows(session, (tools) => awaiting(tools).find((tool) => tool.id !== first.id), 'a second tool awaiting approval');
      const { context, page } = await newPage();
      try {
        const relay = await relaySocket(page, () => undefined);
        await page.goto(session.url);
        await card(page, second.id).locator('.allow-action:not([disabled])').waitFor();
        await card(page, first.id).locator('.reject-action:not([disabled])').waitFor();
        relay.goDown();
        await page.locator('.app-shell[data-connected="false"]').waitFor();
        // Allow first on the later request: the rejection of the turn's own request stops the turn.
        await card(page, second.id).locator('.allow-action').click();
        await card(page, first.id).locator('.reject-action').click();
        // Both cards show their answers on the way.
        for (const id of [first.id, second.id]) await card(page, id).locator('.allow-action[disabled]').waitFor();
        relay.comeBack();
        const told = await seen(() => {
          const answers = [second, first].map((asked) => agentAnswer(session, asked.id));
          return answers.every((answer) => answer !== undefined) && answers;
        }, 'both answers to the agent');
        assert(JSON.stringify(told) === JSON.stringify(['allow', 'deny']), `the agent was told ${JSON.stringify(told)} for the Allow and the Reject`);
        await page.locator('.app-shell[data-connected="true"]').waitFor();
        assert((await errorRows(page).count()) === 0, `the transcript shows ${JSON.stringify(await errorRows(page).allTextContents())}`);
      } finally {
        await context.close();
        await answerLeftovers(session);
      }
    });
  } finally {
    await browser.close();
    await session.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerAnswerChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
