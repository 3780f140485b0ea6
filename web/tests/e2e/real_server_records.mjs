// A record that breaks its type, through the real server: the tool message that the
// fake agent's permission request becomes reaches the page without its `changes`. The
// page must keep working, and the card must still offer its answers.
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

export async function runRealServerRecordChecks({ binary }) {
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ ask: true }] }), name: 'records' });
  const browser = await launchChromium();
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Show me the files.', images: [] });
    await seen(
      () => patchOperations(session.rpc.notifications).some((operation) => JSON.stringify(operation.value ?? null).includes('"needs_approval":true')),
      'a tool message awaiting approval',
    );
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(storedTab, { sessionId: session.sessionId });
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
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
      await page.locator('.transcript[data-active] .user-message:has-text("Show me the files.")').waitFor();
      await page.locator('.session-bar .mode-switch').waitFor();
      await page.keyboard.press('KeyN');
      await page.locator('h1:text-is("New session")').waitFor();
      await page.keyboard.press('Digit1');
      await page.locator('.transcript[data-active] section.tool-call.review .allow-action').waitFor();
      assert((await page.locator('.tab-bar').count()) === 1, 'the tab bar is gone');
    });
    await context.close();
  } finally {
    await browser.close();
    await session.close();
  }
}

await runAlone(import.meta.url, () => runRealServerRecordChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
