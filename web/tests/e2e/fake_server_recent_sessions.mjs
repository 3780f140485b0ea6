// The recent-sessions list reloading under the pointer, against a fake server that holds
// the reload's reply until the check lets it go: three conversations all titled after the
// same first prompt, the pointer resting on the second one's Delete as the reload brings a
// newer namesake to the top. The press deletes the conversation pointed at, the question
// tells it from its namesakes, and the newer one shows once the pointer leaves the list.
import { buildClient, importClientModule, removeDirectory, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';

const OPEN = 'claude-code/open';
const listed = (session_id, cwd, updated_at) => ({ session_id, title: 'hello', cwd, updated_at, open: false, can_delete: true });
const FIRST = listed('codex/first', '/work/one', 1_760_000_300_000);
const AIMED = listed('claude-code/aimed', '/work/two', 1_760_000_200_000);
const LAST = listed('codex/last', '/work/three', 1_760_000_100_000);
const NEWEST = listed('codex/newest', '/work/four', 1_760_000_400_000);

function storedTabs({ sessionId }) {
  if (localStorage.getItem('tidewharf') !== null) return;
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: 'new-session' }, tabs: [{ session_id: sessionId }] }));
}

// In the page: whether the rows show these folders, top to bottom; they tell the namesakes apart.
function rowsShow(expected) {
  return [...document.querySelectorAll('.recent-session-cwd')].map((cwd) => cwd.textContent).join('\n') === expected.join('\n');
}

export async function runFakeServerRecentSessionChecks() {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const clientDir = await buildClient();
  // The first listing is answered at once; every later one waits for the check.
  const held = [];
  const server = await startFakeServer({
    clientDir,
    sessions: { [OPEN]: { ...fixtureSession(), id: OPEN, agent: 'claude-code', title: 'Open work' } },
    onRequest: (frame) => {
      if (frame.method !== 'get_sessions') return undefined;
      if (server.frames.filter((seen) => seen.method === 'get_sessions').length === 1) return { result: { sessions: [FIRST, AIMED, LAST], errors: [] } };
      held.push(frame);
      return false;
    },
  });
  const browser = await launchChromium();
  try {
    await check('fake server: a reload that brings a newer namesake while the pointer rests on a Delete deletes the conversation pointed at, asks with what tells it apart, and shows the newer one once the pointer leaves', async () => {
      const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
      await page.addInitScript(storedTabs, { sessionId: OPEN });
      page.setDefaultTimeout(30_000);
      try {
        await page.goto(server.url);
        await page.waitForFunction(rowsShow, ['/work/one', '/work/two', '/work/three']);
        // Away to the open session and back: the page lists the conversations again.
        await page.locator('.tab-button').first().click();
        await page.locator('.transcript[data-active]').waitFor();
        const before = server.frames.length;
        await page.locator('.new-session-tab').click();
        await server.waitForFrame((frame) => frame.method === 'get_sessions', { after: before, what: 'the reload' });

        // The pointer comes to rest on the second row's Delete while the old rows still show.
        const target = await page.locator('.recent-session-delete').nth(1).boundingBox();
        const x = target.x + target.width / 2;
        const y = target.y + target.height / 2;
        await page.mouse.move(x, y);
        // A page that says its list is loading says so by now.
        await page.waitForFunction(() => document.querySelector('.recent-sessions').getAttribute('aria-busy') !== 'false');
        assert(await page.evaluate(rowsShow, ['/work/one', '/work/two', '/work/three']), 'the rows changed before the reload ended');
        server.answer(held.at(-1), { result: { sessions: [NEWEST, FIRST, AIMED, LAST], errors: [] } });
        // Taken: either drawn (four rows) or, for a page that holds the rows, no longer busy.
        await page.waitForFunction(
          (count) => document.querySelectorAll('.recent-session-cwd').length === count || document.querySelector('.recent-sessions').getAttribute('aria-busy') === 'false',
          4,
        );

        let question;
        page.once('dialog', (dialog) => {
          question = dialog.message();
          void dialog.accept();
        });
        const sentBefore = server.frames.length;
        await page.mouse.click(x, y);
        const deletion = await server.waitForFrame((frame) => frame.method === 'delete_session', { after: sentBefore, what: 'the deletion' });
        assert(deletion.params.session_id === AIMED.session_id, `the press deleted ${deletion.params.session_id}, the pointer rested on ${AIMED.session_id}`);
        const lastActivity = await page.evaluate((time) => new Date(time).toLocaleString(), AIMED.updated_at);
        const expected = `Permanently delete hello?\n\nAgent: Claude Code\nFolder: /work/two\nLast activity: ${lastActivity}`;
        assert(question === expected, `the question was ${JSON.stringify(question)}, expected ${JSON.stringify(expected)}`);

        await page.mouse.move(5, 5);
        await page.waitForFunction(rowsShow, ['/work/four', '/work/one', '/work/two', '/work/three']);
      } finally {
        await page.close();
      }
    });
  } finally {
    await browser.close();
    await server.close();
    removeDirectory(clientDir);
  }
}

await runAlone(import.meta.url, runFakeServerRecentSessionChecks);
