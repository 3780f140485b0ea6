// The page's key commands against a fake server that speaks the real browser protocol:
// a table of single keys, each with the document it starts from and what the page must
// then send or show, and the key hints that follow the "Show key commands" setting.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';

const FIRST = 'claude-code/keys-first';
const SECOND = 'claude-code/keys-second';

function storedTabs({ tabs, activeTab, showKeyCommands }) {
  // Only the first load of a context: a reload keeps what the page stored.
  if (localStorage.getItem('tidewharf') !== null) return;
  localStorage.setItem(
    'tidewharf',
    JSON.stringify({ settings: { activeTab, themeMode: 'dark', showKeyCommands }, tabs: tabs.map((id) => ({ session_id: id })) }),
  );
}

// The title of the selected tab, "New session" for the New-session tab.
function selectedTitle() {
  if (document.querySelector('.new-session-tab[data-selected="true"]')) return 'New session';
  return document.querySelector('.tab[data-selected="true"] .tab-title')?.textContent ?? '';
}

export async function runFakeServerKeyChecks({ screenshotDir }) {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const fixture = fixtureSession();
  const main = fixture.threads.main;
  // Main thread: a running turn with an edit awaiting approval; one child thread.
  const firstDocument = () => ({
    ...fixture,
    id: FIRST,
    agent: 'claude-code',
    title: 'First',
    unread: false,
    queue: [],
    approval_mode: 'manual',
    threads: {
      main: { ...main, is_thinking: true, can_stop: true },
      helper: { cwd: '/work/app', error: null, name: 'Helper', parent_thread_id: 'main', is_thinking: false, can_stop: false, messages: [] },
    },
  });
  // A finished session that may be continued.
  const secondDocument = () => ({
    ...fixture,
    id: SECOND,
    agent: 'claude-code',
    title: 'Second',
    unread: false,
    queue: [],
    approval_mode: 'auto',
    can_continue: true,
    threads: { main: { ...main, is_thinking: false, can_stop: false, messages: main.messages.slice(0, 2) } },
  });

  const clientDir = await buildClient();
  const server = await startFakeServer({
    clientDir,
    sessions: { [FIRST]: firstDocument(), [SECOND]: secondDocument() },
    onRequest(frame) {
      const known = ['session.tool_respond', 'session.stop', 'session.resume', 'session.queue_message'];
      return known.includes(frame.method) ? { result: null } : undefined;
    },
  });
  const browser = await launchChromium();
  const frameAfter = (after, match, what) => server.waitForFrame(match, { after, what });

  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(storedTabs, { tabs: [FIRST, SECOND], activeTab: FIRST, showKeyCommands: true });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(server.url);
    await page.locator('.session-bar').waitFor();

    page.setDefaultTimeout(10_000);
    const selectedTab = () => page.evaluate(selectedTitle);
    const waitForTab = (title) => page.waitForFunction(`(${selectedTitle})() === ${JSON.stringify(title)}`);
    const rootFontSize = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-font-size'));
    const diffText = () => page.locator('[data-message-id="m4"]').innerText();
    // Puts the page in a known place: a tab shown on its main thread, in command mode.
    const show = async (sessionId, document) => {
      server.patch(sessionId, [{ op: 'replace', path: '', value: document }]);
      const title = document.title;
      if ((await selectedTab()) !== title) await page.locator('.tab', { hasText: title }).locator('.tab-button').click();
      await waitForTab(title);
      // Back to the main thread through the tab's thread menu.
      if (Object.keys(document.threads).length > 1) {
        await page.locator('.tab[data-selected="true"] .tab-button').click();
        await page.locator('.action-popup-item', { hasText: 'Main' }).click();
        await page.locator('.action-popup').waitFor({ state: 'detached' });
      }
      await page.waitForFunction(() => document.documentElement.dataset.inputMode === 'command');
    };
    const sent = (method, fields, what) => ({ method, fields, what });

    // Each row: the tab and document it starts from, the key, and either the frame the
    // page must send or a change on the page it must make.
    const rows = [
      { name: 'Q allows the tool awaiting approval', tab: FIRST, key: 'q',
        frame: sent('session.tool_respond', { message_id: 'm4', allow: true }, 'the allow answer') },
      { name: 'E rejects the tool awaiting approval before stopping', tab: FIRST, key: 'e',
        frame: sent('session.tool_respond', { message_id: 'm4', allow: false }, 'the reject answer') },
      { name: 'E stops the turn once no tool awaits approval', tab: FIRST, key: 'e',
        document: (d) => ({ ...d, threads: { ...d.threads, main: { ...d.threads.main, messages: d.threads.main.messages.slice(0, 3) } } }),
        frame: sent('session.stop', { thread_id: 'main' }, 'session.stop') },
      { name: 'Enter continues a session that can continue', tab: SECOND, key: 'Enter',
        frame: sent('session.resume', {}, 'session.resume') },
      { name: 'A switches a manual session to auto approval', tab: FIRST, key: 'a',
        frame: sent('session.queue_message', { text: '/approval auto' }, '/approval auto') },
      { name: 'A switches an auto session to manual approval', tab: SECOND, key: 'a',
        frame: sent('session.queue_message', { text: '/approval manual' }, '/approval manual') },
      { name: 'N selects the New-session tab', tab: FIRST, key: 'n', tabAfter: 'New session' },
      { name: 'digit 2 selects the second tab', tab: FIRST, key: '2', tabAfter: 'Second' },
      { name: 'digit 3 with two tabs selects the New-session tab', tab: FIRST, key: '3', tabAfter: 'New session' },
      { name: 'Arrow Right moves to the next tab', tab: FIRST, key: 'ArrowRight', tabAfter: 'Second' },
      { name: 'Arrow Left wraps from the first tab to the New-session tab', tab: FIRST, key: 'ArrowLeft', tabAfter: 'New session' },
      { name: 'Arrow Down shows the child thread', tab: FIRST, key: 'ArrowDown',
        page: async () =>
          page.waitForFunction(() => document.querySelector('[data-thread-preview] .thread-menu-entry[aria-current="true"]')?.textContent === 'Helper') },
      { name: 'Minus makes the font smaller', tab: FIRST, key: 'Minus',
        page: async () => page.waitForFunction(() => document.documentElement.style.getPropertyValue('--ui-font-size') === '12px') },
      { name: 'Shift with Equal makes the font larger', tab: FIRST, key: 'Shift+Equal',
        page: async () => page.waitForFunction(() => document.documentElement.style.getPropertyValue('--ui-font-size') === '14px') },
      { name: 'Tab opens text mode', tab: FIRST, key: 'Tab',
        page: async () => page.waitForFunction(() => document.activeElement?.matches('textarea[aria-label="Prompt"]') === true) },
      { name: '/ opens text mode with the draft ending in /', tab: FIRST, key: '/',
        page: async () => page.waitForFunction(() => document.querySelector('textarea[aria-label="Prompt"]')?.value === '/') },
      { name: '[ reveals context above the diff awaiting approval', tab: FIRST, key: 'BracketLeft', diff: true },
      { name: '] reveals context below the diff awaiting approval', tab: FIRST, key: 'BracketRight', diff: true },
      { name: 'F shows the page in full screen', tab: FIRST, key: 'f',
        page: async () => page.waitForFunction(() => document.fullscreenElement === document.documentElement) },
    ];

    for (const row of rows) {
      await check(`keys: ${row.name}`, async () => {
        await page.evaluate(async () => {
          if (document.fullscreenElement) await document.exitFullscreen();
          // Each row starts from the default font size and an empty draft.
          const store = JSON.parse(localStorage.getItem('tidewharf') ?? '{}');
          store.settings = { ...store.settings, fontSize: 13 };
          localStorage.setItem('tidewharf', JSON.stringify(store));
          window.dispatchEvent(new StorageEvent('storage', { key: 'tidewharf', storageArea: localStorage }));
        });
        await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--ui-font-size') === '13px');
        const base = row.tab === FIRST ? firstDocument() : secondDocument();
        await show(row.tab, row.document ? row.document(base) : base);
        // A draft left in text mode by an earlier row is cleared and the mode closed.
        const prompt = page.locator('textarea[aria-label="Prompt"]');
        if ((await prompt.count()) && (await prompt.inputValue()) !== '') {
          await page.locator('.mode-switch').click();
          await prompt.fill('');
          await page.locator('.mode-switch').click();
          await page.waitForFunction(() => document.documentElement.dataset.inputMode === 'command');
        }
        if (row.diff) await page.locator('[data-message-id="m4"]').waitFor();
        const before = server.frames.length;
        const diffBefore = row.diff ? await diffText() : '';
        await page.keyboard.press(row.key);
        if (row.frame) {
          const { method, fields, what } = row.frame;
          const frame = await frameAfter(before, (f) => f.method === method, what);
          assert(frame.params.session_id === row.tab, `${method} went to ${frame.params.session_id}`);
          for (const [field, value] of Object.entries(fields)) {
            assert(frame.params[field] === value, `${method} has ${field} ${JSON.stringify(frame.params[field])}`);
          }
        }
        if (row.tabAfter) {
          await waitForTab(row.tabAfter);
        }
        if (row.page) await row.page();
        if (row.diff) {
          await page.waitForFunction(
            (old) => document.querySelector('[data-message-id="m4"]')?.innerText !== old,
            diffBefore,
          );
        }
      });
    }

    await check('keys: Shift with Minus does nothing, and Q without a tool awaiting approval sends nothing', async () => {
      await show(SECOND, secondDocument());
      const before = server.frames.length;
      await page.keyboard.press('Shift+Minus');
      await page.keyboard.press('q');
      // A frame sent by a later key arrives after any the earlier keys sent.
      await page.keyboard.press('a');
      await frameAfter(before, (f) => f.method === 'session.queue_message', 'the approval switch');
      const after = server.frames.slice(before).map((f) => f.method);
      assert(JSON.stringify(after) === '["session.queue_message"]', `sent ${after}`);
      assert((await rootFontSize()) === '13px', `font size ${await rootFontSize()}`);
    });

    await check('keys: a key typed in the prompt field is text, not a command', async () => {
      await show(FIRST, firstDocument());
      await page.locator('.mode-switch').click();
      const prompt = page.locator('textarea[aria-label="Prompt"]');
      await prompt.waitFor();
      const before = server.frames.length;
      await page.keyboard.type('qe2n');
      assert((await prompt.inputValue()) === 'qe2n', `the field holds ${await prompt.inputValue()}`);
      assert((await selectedTab()) === 'First', `the tab changed to ${await selectedTab()}`);
      assert(server.frames.slice(before).every((f) => f.method !== 'session.tool_respond'), 'a key in the field answered the tool');
      await prompt.fill('');
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
    });

    for (const shown of [true, false]) {
      await check(`keys: key hints are ${shown ? 'shown' : 'hidden'} with "Show key commands" ${shown ? 'on' : 'off'}`, async () => {
        const hints = await browser.newContext({ viewport: { width: 1100, height: 700 } });
        await hints.addInitScript(storedTabs, { tabs: [FIRST], activeTab: FIRST, showKeyCommands: shown });
        const view = await hints.newPage();
        await view.goto(server.url);
        const hint = view.locator('.new-session-tab .key-hint');
        await hint.waitFor({ state: 'attached' });
        assert((await hint.isVisible()) === shown, `the N hint is ${shown ? 'hidden' : 'shown'}`);
        await hints.close();
      });
    }
    await check('settings: S opens and closes the panel, Escape in the key field keeps it open', async () => {
      await show(FIRST, firstDocument());
      const panel = page.locator('aside.settings-panel[role="dialog"]');
      await page.keyboard.press('s');
      await panel.waitFor();
      await page.locator('input[aria-label="ElevenLabs API key"]').focus();
      await page.keyboard.press('Escape');
      assert(await panel.isVisible(), 'Escape in the key field closed the panel');
      await page.locator('.settings-title').click();
      await page.keyboard.press('s');
      await panel.waitFor({ state: 'detached' });
    });

    await check('settings: a key typed before switching the provider is saved for the old provider', async () => {
      await page.locator('.settings-trigger').click();
      await page.locator('input[aria-label="ElevenLabs API key"]').fill('  eleven-key  ');
      await page.locator('select[aria-label="Provider"]').selectOption('openai');
      await page.locator('input[aria-label="OpenAI API key"]').waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tidewharf')).settings);
      assert(stored.dictation?.elevenLabsApiKey === 'eleven-key', `stored keys ${JSON.stringify(stored.dictation)}`);
      assert(stored.dictationProvider === 'openai', `provider ${stored.dictationProvider}`);
      await page.locator('.settings-close').click();
    });

    await check('settings: the colour mode and scheme change the page colours at once and survive a reload', async () => {
      const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      await page.locator('.settings-trigger').click();
      await page.locator('.settings-buttons button', { hasText: 'Dark' }).click();
      const dark = await background();
      await page.locator('.settings-buttons button', { hasText: 'Light' }).click();
      await page.waitForFunction((old) => getComputedStyle(document.body).backgroundColor !== old, dark);
      const light = await background();
      await page.locator('.scheme-option', { hasText: 'Nord' }).click();
      await page.waitForFunction(() => document.querySelector('.app-shell')?.dataset.colorScheme === 'nord');
      const nordLight = await background();
      assert(nordLight !== light, `Nord left the background at ${light}`);
      await page.reload();
      await page.locator('.session-bar').waitFor();
      assert((await background()) === nordLight, `after a reload the background is ${await background()}, not ${nordLight}`);
      const shell = await page.evaluate(() => ({ ...document.querySelector('.app-shell').dataset }));
      assert(shell.colorMode === 'light' && shell.colorScheme === 'nord', `after a reload ${JSON.stringify(shell)}`);
    });

    for (const mode of ['light', 'dark']) {
      await check(`settings: a screenshot of the panel in the ${mode} mode`, async () => {
        await page.locator('.settings-trigger').click();
        await page.locator('.settings-panel').waitFor();
        await page.locator('.settings-buttons button', { hasText: mode === 'light' ? 'Light' : 'Dark' }).click();
        await page.waitForFunction((m) => document.querySelector('.app-shell')?.dataset.colorMode === m, mode);
        if (screenshotDir) {
          mkdirSync(screenshotDir, { recursive: true });
          await page.locator('.settings-panel').evaluate((panel) => panel.scrollTo(0, 0));
          await page.screenshot({ path: path.join(screenshotDir, `settings-${mode}.png`) });
          await page.locator('.settings-panel').evaluate((panel) => panel.scrollTo(0, panel.scrollHeight));
          await page.screenshot({ path: path.join(screenshotDir, `settings-${mode}-schemes.png`) });
        }
        await page.locator('.settings-close').click();
        await page.locator('.settings-panel').waitFor({ state: 'detached' });
      });
    }

  } finally {
    await browser.close();
    await server.close();
  }
}

// Run alone: node tests/e2e/fake_server_keys.mjs
await runAlone(import.meta.url, () => runFakeServerKeyChecks({ screenshotDir: process.env.TIDEWHARF_SCREENSHOTS }));
