// The New-session page as people see it: both colour modes, a wide and a phone-sized
// window, readable text, nothing wider than the window, and a tab strip that keeps
// the selected tab in view.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { assert, check } from './check_runner.mjs';
import { AA_NORMAL_TEXT, contrastRatio, drawnColours } from './contrast.mjs';

const SIZES = [
  { width: 1400, height: 900 },
  { width: 400, height: 800 },
];
const MODES = ['dark', 'light'];

async function openPage(browser, baseUrl, { width, height, mode, store }) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: mode });
  if (store !== undefined) {
    await context.addInitScript((text) => {
      if (localStorage.getItem('tidewharf') === null) localStorage.setItem('tidewharf', text);
    }, JSON.stringify(store));
  }
  const page = await context.newPage();
  await page.goto(`${baseUrl}/`, { waitUntil: 'load' });
  await page.waitForSelector('.app-shell[data-connected="true"]', { timeout: 10_000 });
  return { context, page };
}

async function contrastOf(page, selector) {
  const { text, background } = await page.evaluate(drawnColours, selector);
  return contrastRatio(text, background);
}

async function horizontalOverflow(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
}

/** Whether the element's box lies within the window and within its scrolling strip. */
async function fullyVisible(page, selector) {
  return page.evaluate((query) => {
    const element = document.querySelector(query);
    if (!element) return `no element ${query}`;
    const box = element.getBoundingClientRect();
    const strip = element.closest('.tab-viewport')?.getBoundingClientRect() ?? { left: 0, right: window.innerWidth };
    const right = Math.min(strip.right, document.documentElement.clientWidth);
    const visible = box.left >= strip.left - 0.5 && box.right <= right + 0.5 && box.width > 0;
    return visible ? true : `${query} spans ${box.left}..${box.right}, strip ${strip.left}..${right}`;
  }, selector);
}

/** The selected session tab is not covered by the New-session tab pinned over the strip's end. */
async function selectedTabUncovered(page) {
  return page.evaluate(() => {
    const tab = document.querySelector('.tab:not(.new-session-tab)[data-selected="true"]')?.getBoundingClientRect();
    const plus = document.querySelector('.new-session-tab')?.getBoundingClientRect();
    if (!tab || !plus) return 'a tab is missing';
    return tab.right <= plus.left + 0.5 ? true : `the selected tab ends at ${tab.right}, under the New-session tab at ${plus.left}`;
  });
}

export async function runAppearanceChecks({ browser, baseUrl, screenshotDir }) {
  mkdirSync(screenshotDir, { recursive: true });

  for (const mode of MODES) {
    for (const size of SIZES) {
      await check(`the New-session page in ${mode} at ${size.width} px fits the window and its text is readable`, async () => {
        const { context, page } = await openPage(browser, baseUrl, { ...size, mode });
        try {
          await page.waitForSelector('.recent-sessions-empty', { timeout: 10_000 });
          await page.waitForSelector('.new-session-note', { timeout: 10_000 });
          await page.evaluate(() => document.fonts.ready);
          const file = path.join(screenshotDir, `new-session-${mode}-${size.width}.png`);
          await page.screenshot({ path: file, fullPage: true });

          const shown = await page.evaluate(() => document.documentElement.dataset.colorMode);
          assert(shown === mode, `the page shows ${shown} colours for a ${mode} preference`);
          const overflow = await horizontalOverflow(page);
          assert(overflow <= 0, `the page is ${overflow} px wider than the window`);
          for (const selector of ['h1', '.field-label', '.new-session-note', '.recent-sessions-empty', '.new-session-start', '.fit-select select']) {
            const ratio = await contrastOf(page, selector);
            assert(ratio >= AA_NORMAL_TEXT, `${selector} has contrast ${ratio.toFixed(2)}, below ${AA_NORMAL_TEXT}`);
          }
          assert(await page.isDisabled('.new-session-start'), 'Start session is enabled without an agent');
          // Native controls bring their own font sizes unless the stylesheet hands down the page's.
          const sizes = await page.evaluate(() => {
            const px = (element, property = 'fontSize') => parseFloat(getComputedStyle(element)[property]);
            const root = getComputedStyle(document.documentElement);
            return {
              ui: parseFloat(root.getPropertyValue('--ui-font-size')),
              mono: parseFloat(root.getPropertyValue('--mono-font-size')),
              button: px(document.querySelector('.new-session-start')),
              select: px(document.querySelector('.fit-select select')),
              search: px(document.querySelector('.recent-sessions-search')),
              cwd: px(document.querySelector('.new-session-cwd')),
            };
          });
          for (const name of ['button', 'select', 'search']) {
            assert(Math.abs(sizes[name] - sizes.ui) < 0.01, `the ${name} is ${sizes[name]} px, the interface ${sizes.ui} px`);
          }
          assert(Math.abs(sizes.cwd - sizes.mono) < 0.01, `the directory field is ${sizes.cwd} px, code ${sizes.mono} px`);
        } finally {
          await context.close();
        }
      });
    }
  }

  await check('the font size scales the interface: the tab bar is 2.615 times the font size high', async () => {
    for (const fontSize of [9, 24]) {
      const store = { settings: { fontSize }, tabs: [] };
      const { context, page } = await openPage(browser, baseUrl, { width: 1400, height: 900, mode: 'dark', store });
      try {
        const height = await page.evaluate(() => document.querySelector('.tab-bar').getBoundingClientRect().height);
        const expected = 2.615 * fontSize;
        assert(Math.abs(height - expected) < 1, `at font size ${fontSize} the tab bar is ${height} px high, expected about ${expected}`);
      } finally {
        await context.close();
      }
    }
  });

  await check('at 400 px the tab strip keeps the selected tab and the New-session tab in view', async () => {
    // Sessions of an agent the server refuses: their tabs stay, marked unavailable.
    const ids = ['one', 'two', 'three', 'four'].map((name) => `gemini/a-long-conversation-named-${name}`);
    const store = { settings: { activeTab: ids[3] }, tabs: ids.map((id) => ({ session_id: id })) };
    const { context, page } = await openPage(browser, baseUrl, { width: 400, height: 800, mode: 'dark', store });
    try {
      const selected = '.tab[data-selected="true"]';
      await page.waitForSelector(selected);
      for (const target of [3, 0, 2]) {
        if (target !== 3) await page.locator('.tab-button').nth(target).click();
        await page.waitForFunction(
          (index) => document.querySelectorAll('.tab:not(.new-session-tab)')[index]?.dataset.selected === 'true',
          target,
        );
        const visible = await fullyVisible(page, selected);
        assert(visible === true, `tab ${target + 1}: ${visible}`);
        const uncovered = await selectedTabUncovered(page);
        assert(uncovered === true, `tab ${target + 1}: ${uncovered}`);
        const plus = await fullyVisible(page, '.new-session-tab');
        assert(plus === true, `with tab ${target + 1} selected: ${plus}`);
        const overflow = await horizontalOverflow(page);
        assert(overflow <= 0, `the page is ${overflow} px wider than the window`);
      }
      await page.screenshot({ path: path.join(screenshotDir, 'tabs-dark-400.png') });
    } finally {
      await context.close();
    }
  });

  for (const mode of MODES) {
    await check(`at 1280 px in ${mode} the buttons at the end of the tab bar hold their key hint and icon inside, apart`, async () => {
      const { context, page } = await openPage(browser, baseUrl, { width: 1280, height: 800, mode });
      try {
        await page.evaluate(() => document.fonts.ready);
        const layouts = await page.evaluate(() =>
          ['.settings-trigger', '.fullscreen-trigger']
            .map((selector) => document.querySelector(`.tab-bar ${selector}`))
            .filter((button) => button !== null)
            .map((button) => {
              const box = button.getBoundingClientRect();
              const hint = button.querySelector('.key-hint')?.getBoundingClientRect();
              const icon = button.querySelector('svg')?.getBoundingClientRect();
              return { name: button.className, box, hint, icon };
            }),
        );
        assert(layouts.some((layout) => layout.name.includes('settings-trigger')), 'no settings button in the tab bar');
        for (const { name, box, hint, icon } of layouts) {
          assert(hint !== undefined && icon !== undefined, `${name} lacks its key hint or its icon`);
          const inside = (part) => part.left >= box.left && part.right <= box.right && part.top >= box.top && part.bottom <= box.bottom;
          const at = (part) => `${part.left.toFixed(1)}..${part.right.toFixed(1)}`;
          assert(inside(hint), `${name}: the key hint spans ${at(hint)}, the button ${at(box)}`);
          assert(inside(icon), `${name}: the icon spans ${at(icon)}, the button ${at(box)}`);
          assert(hint.right < icon.left, `${name}: the key hint ends at ${hint.right.toFixed(1)}, the icon begins at ${icon.left.toFixed(1)}`);
        }
        await page.locator('.tab-bar').screenshot({ path: path.join(screenshotDir, `tab-bar-${mode}-1280.png`) });
      } finally {
        await context.close();
      }
    });
  }
}
