// The composer on the whole page against a fake server that speaks the real browser
// protocol: a prompt with an attached image, a refused prompt, a prompt written while the
// server is down, one cut off by a dropped connection, `/model` chosen from the command
// menu, and the notification and tab mark of an approval in a tab out of view.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';

const FRONT = 'claude-code/composer-front';
const BACK = 'claude-code/composer-back';
// A 1 by 1 PNG.
const PIXEL_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function storedTabs({ tabs, activeTab, themeMode }) {
  localStorage.setItem(
    'tidewharf',
    JSON.stringify({ settings: { activeTab, themeMode, notificationsEnabled: true }, tabs: tabs.map((id) => ({ session_id: id })) }),
  );
}

// A loaded machine draws its frames late, after keys typed meanwhile: here every
// frame comes late, so that a check cannot lean on a frame drawn between two keys.
function lateFrames() {
  const nativeFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => setTimeout(() => nativeFrame(callback), 150);
}

// Every browser notification the page makes, as it made it.
function recordNotifications() {
  window.__notifications = [];
  const Native = window.Notification;
  if (Native === undefined) return;
  window.Notification = class extends Native {
    constructor(title, options) {
      super(title, options);
      window.__notifications.push({ title, body: options?.body, tag: options?.tag, silent: options?.silent });
    }
  };
}

function composerDocument(fixture) {
  const main = fixture.threads.main;
  return {
    ...fixture,
    title: 'Composer checks',
    unread: false,
    queue: [],
    approval_mode: 'manual',
    available_models: ['claude-sonnet-4-5', 'claude-opus-4-1'],
    available_efforts: ['low', 'medium', 'high'],
    fast_available: false,
    available_commands: [
      { name: 'model', description: 'Set the AI model for this conversation' },
      { name: 'mcp', description: 'Manage MCP servers' },
      { name: 'compact', description: 'Clear the conversation history but keep a summary in context' },
      { name: 'review', description: 'Review a pull request' },
    ],
    threads: {
      main: {
        ...main,
        is_thinking: false,
        can_stop: false,
        messages: main.messages.slice(0, 3),
        model: 'claude-sonnet-4-5',
        effort: 'high',
        context_tokens: 48_213,
        context_limit: 200_000,
      },
    },
  };
}

export async function runFakeServerComposerChecks({ screenshotDir }) {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const fixture = fixtureSession();
  const front = { ...composerDocument(fixture), agent: 'claude-code' };
  const back = { ...composerDocument(fixture), agent: 'claude-code', title: 'Background work' };
  // How the fake server treats the next prompts: by their text.
  const refused = new Set(['please refuse this']);
  const cutOff = new Set(['cut off mid-send']);
  let server;
  const clientDir = await buildClient();
  server = await startFakeServer({
    clientDir,
    sessions: { [FRONT]: front, [BACK]: back },
    onRequest(frame) {
      if (frame.method !== 'session.queue_message') return undefined;
      const { session_id: sessionId, text } = frame.params;
      if (refused.has(text)) return { error: { code: -32000, message: 'The agent is not accepting prompts.' } };
      if (cutOff.has(text)) {
        cutOff.delete(text);
        // The server goes away after reading the prompt and before answering it.
        setImmediate(() => server.goDown());
        // Not nullish, so the default handling stays out, and false, so nothing answers.
        return false;
      }
      setImmediate(() => {
        const entry = { id: frame.id, role: 'user', sent: false, type: 'text', text, images: frame.params.images ?? [] };
        server.patch(sessionId, [{ op: 'add', path: '/queue/-', value: entry }]);
        // The agent confirms a model change a moment later; a prompt becomes a message.
        const model = /^\/model (\S+)$/.exec(text)?.[1];
        setTimeout(() => {
          const done = [{ op: 'remove', path: '/queue/0' }];
          if (model) done.push({ op: 'replace', path: '/threads/main/model', value: model });
          else done.push({ op: 'add', path: '/threads/main/messages/-', value: { ...entry, id: `u-${frame.id}`, sent: undefined } });
          server.patch(sessionId, done);
        }, 300);
      });
      return { result: null };
    },
  });
  const browser = await launchChromium();
  const prompts = (text) => server.frames.filter((frame) => frame.method === 'session.queue_message' && frame.params.text === text);
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.grantPermissions(['notifications'], { origin: server.url });
    await context.addInitScript(storedTabs, { tabs: [FRONT, BACK], activeTab: FRONT, themeMode: 'dark' });
    await context.addInitScript(recordNotifications);
    await context.addInitScript(lateFrames);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    const prompt = page.locator('textarea[aria-label="Prompt"]');
    // Frames of one connection arrive in order: once a frame sent by a click now has
    // arrived, anything the page sent on connecting has arrived before it.
    const settled = async () => {
      const approvals = () => server.frames.filter((f) => f.method === 'session.queue_message' && f.params.text.startsWith('/approval'));
      const before = approvals().length;
      await page.locator('.approval-mode').click();
      await server.waitForFrame(() => approvals().length > before);
    };
    const startTyping = async () => {
      await page.locator('.mode-switch').click();
      await prompt.waitFor();
    };

    await check('composer: a typed prompt with an attached PNG reaches the server with its image, once, and the draft empties', async () => {
      await page.goto(server.url);
      await page.locator('.session-bar .model-select').waitFor();
      await startTyping();
      await page.keyboard.type('What is in this picture?');
      // What the attach button's file chooser hands over.
      await page.locator('.image-chooser').setInputFiles({ name: 'pixel.png', mimeType: 'image/png', buffer: Buffer.from(PIXEL_PNG, 'base64') });
      await page.locator('.session-bar-attachment img[alt="pixel.png"]').waitFor();
      assert((await prompt.inputValue()) === 'What is in this picture?', `attaching changed the text to ${await prompt.inputValue()}`);
      await prompt.press('Enter');
      const frame = await server.waitForFrame((f) => f.method === 'session.queue_message' && f.params.text === 'What is in this picture?');
      const images = frame.params.images;
      assert(images.length === 1 && images[0].name === 'pixel.png', `images ${JSON.stringify(images?.map((i) => i.name))}`);
      assert(images[0].src === `data:image/png;base64,${PIXEL_PNG}`, `image data ${images[0].src.slice(0, 60)}`);
      await page.locator('.session-bar-attachment').waitFor({ state: 'detached' });
      await prompt.waitFor({ state: 'detached' });
      await page.locator('[data-message-id^="u-"]').first().waitFor();
      assert(prompts('What is in this picture?').length === 1, 'the prompt was sent more than once');
    });

    await check('composer: a prompt the server refuses stays in the composer', async () => {
      await startTyping();
      await page.keyboard.type('please refuse this');
      await page.keyboard.press('Enter');
      await server.waitForFrame((f) => f.method === 'session.queue_message' && f.params.text === 'please refuse this');
      await page.waitForFunction(() => document.querySelector('textarea[aria-label="Prompt"]')?.disabled === false);
      assert((await prompt.inputValue()) === 'please refuse this', `the draft is ${JSON.stringify(await prompt.inputValue())}`);
      refused.clear();
      await startTyping();
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Backspace');
      await page.locator('.mode-switch').click();
      await prompt.waitFor({ state: 'detached' });
    });

    await check('composer: a prompt written while the server is down goes out exactly once when it is back', async () => {
      server.goDown();
      await page.waitForSelector('.app-shell[data-connected="false"]');
      await startTyping();
      await page.keyboard.type('written while offline');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('textarea[aria-label="Prompt"]')?.disabled === true);
      assert(prompts('written while offline').length === 0, 'a prompt went out without a connection');
      server.comeBack();
      await server.waitForFrame((f) => f.method === 'session.queue_message' && f.params.text === 'written while offline');
      await prompt.waitFor({ state: 'detached' });
      // Another reconnection sends nothing more.
      server.goDown();
      await page.waitForSelector('.app-shell[data-connected="false"]');
      server.comeBack();
      await page.waitForSelector('.app-shell[data-connected="true"]');
      await settled();
      assert(prompts('written while offline').length === 1, `sent ${prompts('written while offline').length} times`);
    });

    await check('composer: a prompt cut off by a dropped connection waits for Send again, which resends it under the same id', async () => {
      await startTyping();
      await page.keyboard.type('cut off mid-send');
      await page.keyboard.press('Enter');
      const notice = page.locator('.session-bar-recovery');
      await notice.waitFor();
      assert((await notice.locator('pre').textContent()) === 'cut off mid-send', 'the notice does not show the prompt');
      assert(await notice.locator('button:text-is("Send again")').isDisabled(), 'Send again is enabled while disconnected');
      server.comeBack();
      await page.waitForSelector('.app-shell[data-connected="true"]');
      await settled();
      assert(prompts('cut off mid-send').length === 1, 'the cut-off prompt was resent by itself');
      await notice.locator('button:text-is("Send again")').click();
      await notice.waitFor({ state: 'detached' });
      const sent = prompts('cut off mid-send');
      assert(sent.length === 2 && sent[0].id === sent[1].id, `sent ${sent.length} times, ids ${sent.map((f) => f.id)}`);
      await prompt.waitFor({ state: 'detached' });
    });

    await check('composer: /model chosen from the command menu changes the model shown once the agent confirms it', async () => {
      await startTyping();
      await page.keyboard.type('/m');
      const options = page.locator('#command-menu .command-option');
      await options.first().waitFor();
      const names = await page.locator('#command-menu .command-option-name').allTextContents();
      assert(JSON.stringify(names) === '["/model","/mcp"]', `menu ${names}`);
      if (screenshotDir) {
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, 'composer-menu-dark.png') });
      }
      await options.first().click();
      assert((await prompt.inputValue()) === '/model ', `chosen text ${JSON.stringify(await prompt.inputValue())}`);
      await page.keyboard.type('claude-opus-4-1');
      await page.keyboard.press('Enter');
      await server.waitForFrame((f) => f.method === 'session.queue_message' && f.params.text === '/model claude-opus-4-1');
      await page.waitForFunction(() => document.querySelector('select[aria-label="Model"]')?.selectedOptions[0]?.textContent === 'Claude Opus 4 1 pending');
      await page.waitForFunction(() => document.querySelector('select[aria-label="Model"]')?.selectedOptions[0]?.textContent === 'Claude Opus 4 1');
    });

    await check('composer: an approval in a tab out of view raises a notification and the tab attention mark', async () => {
      const approval = fixture.threads.main.messages[3];
      server.patch(BACK, [{ op: 'add', path: '/threads/main/messages/-', value: approval }]);
      await page.locator(`.tab[data-needs-approval="true"]`).waitFor();
      await page.waitForFunction(() => window.__notifications.length > 0);
      const shown = await page.evaluate(() => window.__notifications);
      assert(shown.length === 1, `${shown.length} notifications`);
      assert(shown[0].title === 'Background work' && shown[0].body === 'Approval required.', `notification ${JSON.stringify(shown[0])}`);
      assert(shown[0].tag === `tidewharf-session-${BACK}` && shown[0].silent === true, `notification ${JSON.stringify(shown[0])}`);
      const marked = await page.locator('.tab[data-needs-approval="true"] .tab-title').textContent();
      assert(marked === 'Background work', `the mark is on ${marked}`);
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
    });

    for (const scheme of ['dark', 'light']) {
      await check(`composer: a screenshot with a draft and two images in the ${scheme} mode`, async () => {
        const shot = await browser.newContext({ viewport: { width: 1100, height: 700 } });
        await shot.addInitScript(storedTabs, { tabs: [FRONT], activeTab: FRONT, themeMode: scheme });
        const view = await shot.newPage();
        await view.goto(server.url);
        await view.locator('.session-bar .model-select').waitFor();
        await view.locator('.mode-switch').click();
        await view.keyboard.type('Compare these two screenshots and tell me which layout reads better.');
        await view.locator('.image-chooser').setInputFiles([
          { name: 'before.png', mimeType: 'image/png', buffer: Buffer.from(PIXEL_PNG, 'base64') },
          { name: 'after.png', mimeType: 'image/png', buffer: Buffer.from(PIXEL_PNG, 'base64') },
        ]);
        await view.locator('.session-bar-attachment').nth(1).waitFor();
        const bar = await view.locator('.session-bar').boundingBox();
        assert(bar && bar.y + bar.height <= 700 + 1 && bar.y > 200, `session bar at ${JSON.stringify(bar)}`);
        if (screenshotDir) {
          mkdirSync(screenshotDir, { recursive: true });
          await view.screenshot({ path: path.join(screenshotDir, `composer-${scheme}.png`) });
        }
        await shot.close();
      });
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

// Run alone: node tests/e2e/fake_server_composer.mjs
await runAlone(import.meta.url, () => runFakeServerComposerChecks({ screenshotDir: process.env.TIDEWHARF_SCREENSHOTS }));
