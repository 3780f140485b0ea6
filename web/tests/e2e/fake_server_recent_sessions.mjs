// The recent-sessions list changing under the pointer and under the keys, against a fake
// server that lists what a check has saved, at once or once the check lets a reply go:
// conversations all titled after the same first prompt, a newer namesake coming to the top
// while the pointer is on the second one's Delete. A press deletes the conversation it
// was made on, the question tells it from its namesakes, and a conversation saved while
// the page shows appears within a moment, whether the pointer rests on the list or only
// keys are used.
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';
import { referenceTimes, scaledBound, settled, tracingPlaywright } from './long_tasks.mjs';

const OPEN = 'claude-code/open';
const listed = (session_id, cwd, updated_at) => ({ session_id, title: 'hello', cwd, updated_at, open: false, can_delete: true });
const FIRST = listed('codex/first', '/work/one', 1_760_000_300_000);
const AIMED = listed('claude-code/aimed', '/work/two', 1_760_000_200_000);
const LAST = listed('codex/last', '/work/three', 1_760_000_100_000);
const NEWEST = listed('codex/newest', '/work/four', 1_760_000_400_000);

// How long a conversation saved while the page shows may take to appear, on the machine
// the reference task was measured on.
const SAVED_SHOWS_MS = 2_000;

function storedTabs({ sessionId, activeTab }) {
  if (localStorage.getItem('tidewharf') !== null) return;
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab }, tabs: [{ session_id: sessionId }] }));
}

// In the page: whether the rows show these folders, top to bottom; they tell the namesakes apart.
function rowsShow(expected) {
  return [...document.querySelectorAll('.recent-session-cwd')].map((cwd) => cwd.textContent).join('\n') === expected.join('\n');
}

export async function runFakeServerRecentSessionChecks() {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const { HOLD_LIMIT_MS } = await importClientModule('src/new_session/use_steady_list.ts');
  const clientDir = await buildClient();
  // What the agents have saved, listed at once; or, while `holding`, kept for the check to answer.
  const listing = { saved: [], holding: false, held: [] };
  const server = await startFakeServer({
    clientDir,
    sessions: { [OPEN]: { ...fixtureSession(), id: OPEN, agent: 'claude-code', title: 'Open work' } },
    onRequest: (frame) => {
      if (frame.method !== 'get_sessions') return undefined;
      if (!listing.holding) return { result: { sessions: listing.saved, errors: [] } };
      listing.held.push(frame);
      return false;
    },
  });
  const browser = await launchChromium();

  // A page on the New-session tab (or on the open session's, `activeTab`) listing the three namesakes.
  async function openPage(activeTab = 'new-session') {
    Object.assign(listing, { saved: [FIRST, AIMED, LAST], holding: false, held: [] });
    const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
    await page.addInitScript(storedTabs, { sessionId: OPEN, activeTab });
    page.setDefaultTimeout(30_000);
    await page.goto(server.url);
    if (activeTab === 'new-session') await page.waitForFunction(rowsShow, ['/work/one', '/work/two', '/work/three']);
    return page;
  }

  // The middle of the second row's Delete, where the pointer rests.
  async function secondDelete(page) {
    const target = await page.locator('.recent-session-delete').nth(1).boundingBox();
    return { x: target.x + target.width / 2, y: target.y + target.height / 2 };
  }

  // Accepts the next question before a deletion; resolves with its text.
  const nextQuestion = (page) =>
    new Promise((resolve) =>
      page.once('dialog', (dialog) => {
        resolve(dialog.message());
        void dialog.accept();
      }),
    );

  async function deletedBy(page, press) {
    const sentBefore = server.frames.length;
    const question = nextQuestion(page);
    await press();
    const deletion = await server.waitForFrame((frame) => frame.method === 'delete_session', { after: sentBefore, what: 'the deletion' });
    return { deleted: deletion.params.session_id, question: await question };
  }

  const namesakeQuestion = async (page, entry) => {
    const lastActivity = await page.evaluate((time) => new Date(time).toLocaleString(), entry.updated_at);
    return `Permanently delete hello?\n\nAgent: ${entry === AIMED ? 'Claude Code' : 'Codex'}\nFolder: ${entry.cwd}\nLast activity: ${lastActivity}`;
  };

  // Saves the newest namesake and waits for its row at the top: within the bound, scaled by
  // how slowly this machine runs the reference task in the page, measured just before.
  async function savedShows(page) {
    const reference = await referenceTimes(tracingPlaywright(browser, page), page, server.url);
    const bound = scaledBound(SAVED_SHOWS_MS, Math.max(reference.cpu, reference.wall));
    const saved = Date.now();
    listing.saved = [NEWEST, FIRST, AIMED, LAST];
    const shown = await page
      .waitForFunction(rowsShow, ['/work/four', '/work/one', '/work/two', '/work/three'], { timeout: bound })
      .then(() => Date.now() - saved)
      .catch(() => undefined);
    console.log(
      `     saved conversation shown after ${shown ?? 'more than the bound of'} ms; bound ${bound.toFixed(0)} ms ` +
        `(reference task ${reference.cpu.toFixed(0)} ms of processor, ${reference.wall.toFixed(0)} ms by the clock)`,
    );
    assert(shown !== undefined, `a conversation saved while the page showed was not listed within ${bound.toFixed(0)} ms`);
  }

  try {
    await check('fake server: a reload that brings a newer namesake during a press on a Delete deletes the conversation pressed, asks with what tells it apart, and shows the newer one after the click', async () => {
      const page = await openPage();
      try {
        // Away to the open session and back: the page lists the conversations again, and the check holds the reply.
        listing.holding = true;
        await page.locator('.tab-button').first().click();
        await page.locator('.transcript[data-active]').waitFor();
        const before = server.frames.length;
        await page.locator('.new-session-tab').click();
        await server.waitForFrame((frame) => frame.method === 'get_sessions', { after: before, what: 'the reload' });

        const { x, y } = await secondDelete(page);
        await page.mouse.move(x, y);
        // A page that says its list is loading says so by now.
        await page.waitForFunction(() => document.querySelector('.recent-sessions').getAttribute('aria-busy') !== 'false');
        assert(await page.evaluate(rowsShow, ['/work/one', '/work/two', '/work/three']), 'the rows changed before the reload ended');
        await page.mouse.down();
        server.answer(listing.held.at(-1), { result: { sessions: [NEWEST, FIRST, AIMED, LAST], errors: [] } });
        await page.waitForFunction(() => document.querySelector('.recent-sessions').getAttribute('aria-busy') === 'false');
        // However long the press lasts (past the longest hold, on the page's clock), the rows stand.
        await page.evaluate((hold) => new Promise((resolve) => setTimeout(resolve, hold)), HOLD_LIMIT_MS);
        await settled(page);
        assert(await page.evaluate(rowsShow, ['/work/one', '/work/two', '/work/three']), 'the rows moved during the press');

        const { deleted, question } = await deletedBy(page, () => page.mouse.up());
        assert(deleted === AIMED.session_id, `the press deleted ${deleted}, it was made on ${AIMED.session_id}`);
        const expected = await namesakeQuestion(page, AIMED);
        assert(question === expected, `the question was ${JSON.stringify(question)}, expected ${JSON.stringify(expected)}`);
        // The pointer still rests on the list: the newer one shows all the same.
        await page.waitForFunction(rowsShow, ['/work/four', '/work/one', '/work/two', '/work/three']);
      } finally {
        await page.close();
      }
    });

    await check('fake server: a conversation saved while the pointer rests on a Delete of the list shows within 2 s, and a click then deletes the row under the pointer', async () => {
      const page = await openPage();
      try {
        const { x, y } = await secondDelete(page);
        await page.mouse.move(x, y);
        await savedShows(page);
        // The newer one slid the first down under the pointer: the click is the first one's.
        const { deleted, question } = await deletedBy(page, () => page.mouse.click(x, y));
        assert(deleted === FIRST.session_id, `the click deleted ${deleted}; under the pointer was ${FIRST.session_id}`);
        const expected = await namesakeQuestion(page, FIRST);
        assert(question === expected, `the question was ${JSON.stringify(question)}, expected ${JSON.stringify(expected)}`);
      } finally {
        await page.close();
      }
    });

    await check('fake server: by keys only, a conversation saved while the New-session page shows is listed within 2 s, and the search field keeps the focus and its text', async () => {
      const page = await openPage(OPEN);
      try {
        await page.locator('.transcript[data-active]').waitFor();
        await page.keyboard.press('n');
        await page.waitForFunction(rowsShow, ['/work/one', '/work/two', '/work/three']);
        await page.focus('.recent-sessions-search');
        await page.keyboard.type('hello');
        await savedShows(page);
        const field = await page.evaluate(() => ({ focused: document.activeElement?.matches('.recent-sessions-search') === true, text: document.activeElement?.value }));
        assert(field.focused && field.text === 'hello', `the focus moved or the search changed: ${JSON.stringify(field)}`);
      } finally {
        await page.close();
      }
    });
  } finally {
    await browser.close();
    await server.close();
  }
}

await runAlone(import.meta.url, runFakeServerRecentSessionChecks);
