// Reordering tabs by dragging one with the pointer, in small steps as a hand moves, over
// tabs of unequal widths: the order follows the pointer once per tab crossed, without
// flicking to and fro while the browser enters the same tab again.
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';

const TITLES = ['Alpha', 'B', 'A title long enough to make a wide tab', 'Zed'];
const STEP_PX = 6;

function storedTabs({ tabs, activeTab }) {
  if (localStorage.getItem('tidewharf') !== null) return;
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab, themeMode: 'dark' }, tabs: tabs.map((id) => ({ session_id: id })) }));
}

// In the page: the tab titles in their order, and the box of each tab.
function tabStrip() {
  return [...document.querySelectorAll('.tab-list > .tab:not(.new-session-tab)')].map((tab) => {
    const { left, width, top, height } = tab.getBoundingClientRect();
    return { title: tab.querySelector('.tab-title')?.textContent ?? '', left, width, y: top + height / 2 };
  });
}

/**
 * Drags the tab under (`from`, `y`) to `to` in steps of STEP_PX with playwright's mouse,
 * which drives chromium's own drag and drop: each move is a drag update at the pointer, for
 * which chromium fires dragenter and dragover on what lies under it. Resolves with each
 * order of the tabs seen on the way (and where the pointer was), and the order after the drop.
 */
async function dragTab(page, from, to, y) {
  const direction = Math.sign(to - from);
  let x = from;
  await page.mouse.move(x, y);
  await page.mouse.down();
  const orders = [];
  while (x !== to) {
    x = direction > 0 ? Math.min(x + STEP_PX, to) : Math.max(x - STEP_PX, to);
    // A second update at the same place, as chromium sends while a hand rests: a tab
    // that slid under the pointer is entered again.
    for (let update = 0; update < 2; update += 1) {
      await page.mouse.move(x, y);
      const order = (await page.evaluate(tabStrip)).map((tab) => tab.title).join(' | ');
      if (orders.at(-1)?.order !== order) orders.push({ x, order });
    }
  }
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.tab.dragging') === null);
  return { orders, dropped: (await page.evaluate(tabStrip)).map((tab) => tab.title).join(' | ') };
}

export async function runFakeServerTabDragChecks() {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const fixture = fixtureSession();
  const ids = TITLES.map((_, index) => `claude-code/drag-${index}`);
  const sessions = Object.fromEntries(
    ids.map((id, index) => [id, { ...fixture, id, agent: 'claude-code', title: TITLES[index], unread: false, queue: [] }]),
  );
  const clientDir = await buildClient();
  const server = await startFakeServer({ clientDir, sessions });
  const browser = await launchChromium();
  try {
    await check('a narrow tab dragged in small steps over a wide one, rightward and back, trades places once each way, at the wide tab\'s middle, and is dropped there', async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 700 } });
      await context.addInitScript(storedTabs, { tabs: ids, activeTab: ids[0] });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      await page.goto(server.url);
      await page.waitForFunction((titles) => {
        const shown = [...document.querySelectorAll('.tab-list > .tab:not(.new-session-tab) .tab-title')].map((title) => title.textContent);
        return JSON.stringify(shown) === JSON.stringify(titles);
      }, TITLES);
      const start = await page.evaluate(tabStrip);
      const [, narrow, wide] = start;
      assert(wide.width > 3 * narrow.width, `the tabs are not of unequal widths: ${JSON.stringify(start)}`);

      // Right over the wide tab: B trades places with it once the pointer passes its middle.
      const wideMiddle = wide.left + wide.width / 2;
      const rightward = await dragTab(page, narrow.left + narrow.width / 2, wide.left + (wide.width * 3) / 4, narrow.y);
      const swapped = [TITLES[0], TITLES[2], TITLES[1], TITLES[3]].join(' | ');
      const changes = rightward.orders.slice(1);
      assert(changes.length === 1 && changes[0].order === swapped, `the order as the pointer moved right: ${JSON.stringify(rightward.orders)}`);
      // The order changes in the step that passes the wide tab's middle, not before it, and
      // not only at the wide tab's far end.
      assert(changes[0].x > wideMiddle && changes[0].x <= wideMiddle + STEP_PX, `B moved at ${changes[0].x}, the wide tab's middle is at ${wideMiddle}`);
      assert(rightward.dropped === swapped, `after the drop: ${rightward.dropped}`);

      // And back to the left over the wide tab, now in front of it: once more one change, as
      // the pointer passes the wide tab's middle coming from its right.
      const [, wideNow, narrowNow] = await page.evaluate(tabStrip);
      const middleNow = wideNow.left + wideNow.width / 2;
      const leftward = await dragTab(page, narrowNow.left + narrowNow.width / 2, wideNow.left + wideNow.width / 4, narrowNow.y);
      const back = leftward.orders.slice(1);
      assert(back.length === 1 && back[0].order === TITLES.join(' | '), `the order as the pointer moved left: ${JSON.stringify(leftward.orders)}`);
      assert(back[0].x < middleNow && back[0].x >= middleNow - STEP_PX, `B moved back at ${back[0].x}, the wide tab's middle is at ${middleNow}`);
      assert(leftward.dropped === TITLES.join(' | '), `after the drop: ${leftward.dropped}`);
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
      await context.close();
    });
  } finally {
    await browser.close();
    await server.close();
  }
}

// Run alone: node tests/e2e/fake_server_tab_drag.mjs
await runAlone(import.meta.url, () => runFakeServerTabDragChecks());
