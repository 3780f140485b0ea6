// A record that breaks its type, through the real server: the tool message that the
// fake agent's permission request becomes reaches the page without its `changes`. The
// page must keep working, and the card must still offer its answers. And a record the
// agent sent oddly: a permission request whose reason is an object must still reach the
// page as a card the person can answer.
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, patchOperations, relaySocket, seen, startRealSession, storedTab } from './real_server_session.mjs';

/** The frame with every tool message in it stripped of its `changes`. */
function withoutChanges(value) {
  if (Array.isArray(value)) return value.map(withoutChanges);
  if (value === null || typeof value !== 'object') return value;
  const copy = Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, withoutChanges(inner)]));
  if (copy.type === 'tool') delete copy.changes;
  return copy;
}

const OBJECT_REASON = { rule: 'Bash', text: 'Runs a command' };
const ASKING_WITH_AN_OBJECT_REASON = [
  { agent: 'claude-code', scenario: claudeScenario([], { prompt_plays: [{ ask: true, reason: OBJECT_REASON }] }) },
  { agent: 'codex', scenario: [{ serve: { prompt_plays: [{ ask: true, reason: OBJECT_REASON }] } }] },
];

const asking = (operation) => JSON.stringify(operation.value ?? null).includes('"needs_approval":true');
const answered = (operation) =>
  (operation.path.endsWith('/needs_approval') && operation.value === false) ||
  (operation.value?.type === 'tool' && operation.value.needs_approval === false);

/** Prompts the agent, which asks for approval, and opens a page on the session. */
async function pageAskedForApproval(browser, session) {
  await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Show me the files.', images: [] });
  await seen(() => patchOperations(session.rpc.notifications).some(asking), 'a tool message awaiting approval');
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await context.addInitScript(storedTab, { sessionId: session.sessionId });
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  return { context, page };
}

/** Each agent asks with a reason that is an object; the page shows the card, and Allow answers it. */
async function runObjectReasonChecks({ binary, browser }) {
  for (const { agent, scenario } of ASKING_WITH_AN_OBJECT_REASON) {
    const session = await startRealSession({ binary, scenario, name: `reason-${agent}`, agent });
    try {
      const { context, page } = await pageAskedForApproval(browser, session);
      await check(`real server, ${agent}: an approval whose reason the agent sent as an object shows Allow and Reject, and Allow answers it`, async () => {
        await page.goto(session.url);
        const transcript = page.locator('.transcript[data-active]');
        await transcript.locator('.user-message:has-text("Show me the files.")').waitFor();
        await transcript.locator('.reject-action:not([disabled])').waitFor();
        const allow = transcript.locator('.allow-action:not([disabled])');
        await allow.waitFor();
        const unreadable = await transcript.locator('.message-unreadable').count();
        assert(unreadable === 0, `${unreadable} messages could not be shown`);
        const before = patchOperations(session.rpc.notifications).length;
        await allow.click();
        await seen(() => patchOperations(session.rpc.notifications).slice(before).some(answered), 'the answered approval');
      });
      await context.close();
    } finally {
      await session.close();
    }
  }
}

export async function runRealServerRecordChecks({ binary }) {
  const browser = await launchChromium();
  try {
    const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ ask: true }] }), name: 'records' });
    try {
      const { context, page } = await pageAskedForApproval(browser, session);
      await relaySocket(page, (frame) => (frame.method === 'session.patch' ? withoutChanges(frame) : undefined));

      await check('real server: a permission request without its changes is still a card with Allow and Reject', async () => {
        await page.goto(session.url);
        const card = page.locator('.transcript[data-active] section.tool-call.review');
        await card.waitFor();
        for (const action of ['.reject-action', '.allow-action']) {
          assert(await card.locator(action).isEnabled(), `the card has no usable ${action}`);
        }
        assert((await page.locator('.transcript[data-active] .message-unreadable').count()) === 0, 'a notice took a message\'s place');
        // Everything else of the page is there and answers keys.
        await page.locator('.transcript[data-active] .transcript-message.user-message:has-text("Show me the files.")').waitFor();
        await page.locator('.session-bar .mode-switch').waitFor();
        await page.keyboard.press('KeyN');
        await page.locator('h1:text-is("New session")').waitFor();
        await page.keyboard.press('Digit1');
        await page.locator('.transcript[data-active] section.tool-call.review .allow-action').waitFor();
        assert((await page.locator('.tab-bar').count()) === 1, 'the tab bar is gone');
      });
      await context.close();
    } finally {
      await session.close();
    }
    await runObjectReasonChecks({ binary, browser });
  } finally {
    await browser.close();
  }
}

await runAlone(import.meta.url, () => runRealServerRecordChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
