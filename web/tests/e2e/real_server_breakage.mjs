// The page when something under it breaks, through the real server with the fake agent
// as Claude Code waiting for a permission: records it cannot read in the session's
// document, a session-views module that cannot be had (the server was updated while
// the page was open), and a socket that closes in the very moment of a click.
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, patchOperations, relaySocket, seen, startRealSession, storedTab } from './real_server_session.mjs';

const AWAITING = '"needs_approval":true';
const QUEUED_TEXT = 'Queued with a broken image list';
const SESSION_VIEWS = /\/assets\/session_views-[A-Za-z0-9_-]+\.js$/;

/** The whole documents of the frame, with a null message, a queued entry without images and an object as the reason. */
function withBrokenRecords(frame) {
  if (frame.method !== 'session.patch' || !Array.isArray(frame.params.patch)) return undefined;
  const patch = frame.params.patch.map((operation) => {
    if (operation.path !== '' || operation.value === null || typeof operation.value !== 'object') return operation;
    const document = structuredClone(operation.value);
    const messages = document.threads[document.main_thread_id].messages;
    for (const message of messages) {
      if (message.needs_approval === true) message.reason = { why: 'the agent sent a record' };
    }
    messages.splice(1, 0, null);
    document.queue.push({ id: 'q-broken', role: 'user', type: 'text', text: QUEUED_TEXT, images: null, sent: false });
    return { ...operation, value: document };
  });
  return { ...frame, params: { ...frame.params, patch } };
}

/** The tool message that the watcher last saw asking for permission, with its thread. */
function awaitingTool(notifications) {
  let found;
  const visit = (value, threadId, parentKey) => {
    if (value === null || typeof value !== 'object') return;
    if (value.type === 'tool' && value.needs_approval === true) found = { id: value.id, threadId };
    for (const [key, inner] of Object.entries(value)) visit(inner, parentKey === 'threads' ? key : threadId, key);
  };
  for (const operation of patchOperations(notifications)) {
    const threadId = /^\/threads\/([^/]+)/.exec(operation.path)?.[1];
    visit(operation.value, threadId);
  }
  return found;
}

// Runs in the page before its scripts: what `window.__atSocketClose` names runs as the
// page's socket closes, before the page has heard of it or drawn anything since.
function watchSocketClose() {
  const NativeWebSocket = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
      this.addEventListener('close', () => {
        const act = window.__atSocketClose;
        window.__atSocketClose = undefined;
        act?.();
      });
    }
  };
}

export async function runRealServerBreakageChecks({ binary }) {
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ ask: true }, { stall_ms: 120_000 }] }), name: 'breakage' });
  const browser = await launchChromium();
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Show me the files.', images: [] });
    await seen(() => patchOperations(session.rpc.notifications).some((operation) => JSON.stringify(operation.value ?? null).includes(AWAITING)), 'a tool awaiting approval');

    const newPage = async ({ relay } = {}) => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      await context.addInitScript(storedTab, { sessionId: session.sessionId });
      await context.addInitScript(watchSocketClose);
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      if (relay !== undefined) await relaySocket(page, relay);
      return { context, page };
    };

    await check('real server: a null message and a queued entry without images cost only themselves; an object as reason keeps Allow and Reject', async () => {
      const { context, page } = await newPage({ relay: withBrokenRecords });
      try {
        await page.goto(session.url);
        const transcript = page.locator('.transcript[data-active]');
        // The null keeps its place with a notice; the messages on both sides of it stand.
        await transcript.locator('.message-unreadable').waitFor();
        assert((await transcript.locator('.message-unreadable').count()) === 1, 'more than the null record was lost');
        await transcript.locator('.user-message:has-text("Show me the files.")').waitFor();
        await transcript.locator(`.queued-message:has-text("${QUEUED_TEXT}")`).waitFor();
        assert((await page.locator('.tab-bar .tab-button').count()) === 1, 'the tab bar lost its tab');
        // The card asking for permission offers both answers, whatever its reason is.
        const card = transcript.locator('section.tool-call.review');
        await card.waitFor();
        for (const action of ['.reject-action', '.allow-action']) {
          assert(await card.locator(action).isEnabled(), `the card has no usable ${action}`);
        }
        const rows = await transcript.locator('article.transcript-message').count();
        assert(rows >= 3, `the thread shows ${rows} rows`);
      } finally {
        await context.close();
      }
    });

    await check('real server: a session-views module that cannot be loaded is asked for a few times, then the page says so and reloads', async () => {
      const { context, page } = await newPage();
      try {
        let requests = 0;
        let tooMany;
        const exceeded = new Promise((resolve) => (tooMany = resolve));
        page.on('request', (request) => {
          if (!SESSION_VIEWS.test(new URL(request.url()).pathname)) return;
          requests += 1;
          if (requests > 3) tooMany();
        });
        // As after an update of the server: the old file name is answered with the page shell.
        const gone = (route) => route.continue({ url: route.request().url().replace(SESSION_VIEWS, '/assets/session_views-0ldBuild.js') });
        await page.route(SESSION_VIEWS, gone);
        await page.goto(session.url);
        const failure = page.locator('main [role="alert"]:has-text("Reload the page")');
        await Promise.race([failure.waitFor(), exceeded.then(() => assert(false, `the module was asked for ${requests} times`))]);
        // Drawing the page again asks for nothing more.
        await page.keyboard.press('KeyN');
        await page.locator('h1:text-is("New session")').waitFor();
        await page.keyboard.press('Digit1');
        await failure.waitFor();
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert(requests >= 1 && requests <= 3, `the module was asked for ${requests} times`);
        assert((await page.locator('.tab-bar .tab-button').count()) === 1, 'the tab bar lost its tab');
        // With the file there again, the offered reload brings the session.
        await page.unroute(SESSION_VIEWS, gone);
        await failure.locator('button:text-is("Reload")').click();
        await page.locator('.transcript[data-active] .user-message:has-text("Show me the files.")').waitFor();
      } finally {
        await context.close();
      }
    });

    // Clicks the given buttons of the shown transcript as the page's socket closes, and
    // waits until the page has connected again.
    const clickAsSocketCloses = async (page, selectors) => {
      await page.evaluate((buttons) => {
        window.__atSocketClose = () => {
          for (const selector of buttons) document.querySelector(`.transcript[data-active] ${selector}`).click();
        };
        window.__sockets.at(-1).close();
      }, selectors);
      await page.locator('.app-shell[data-connected="false"]').waitFor();
      await page.locator('.app-shell[data-connected="true"]').waitFor();
    };
    const framesSent = (page) => {
      const sent = [];
      page.on('websocket', (socket) => socket.on('framesent', (frame) => sent.push(JSON.parse(String(frame.payload)))));
      return sent;
    };
    const errorRows = (page) => page.locator('.transcript[data-active] .transcript-status[data-error]');

    await check('real server: Allow pressed as the socket closes fails nothing and goes out on the next connection', async () => {
      const { context, page } = await newPage();
      try {
        const sent = framesSent(page);
        await page.goto(session.url);
        await page.locator('.transcript[data-active] .allow-action:not([disabled])').waitFor();
        await clickAsSocketCloses(page, ['.allow-action']);
        // Either the held answer went out and the card was answered, or something failed in the person's face.
        await page.waitForFunction(
          () =>
            document.querySelector('.transcript[data-active] .transcript-status[data-error]') !== null ||
            document.querySelector('.transcript[data-active] section.tool-call.review') === null,
        );
        assert((await errorRows(page).count()) === 0, `the transcript shows ${JSON.stringify(await errorRows(page).allTextContents())}`);
        const answers = sent.filter((frame) => frame.method === 'session.tool_respond');
        assert(answers.length === 1 && answers[0].params.allow === true, `the page sent ${JSON.stringify(answers)}`);
      } finally {
        await context.close();
      }
    });

    await check('real server: Stop pressed as the socket closes fails nothing and is not sent behind the person\'s back', async () => {
      // Whatever became of the page's answer above, the permission is answered, so that
      // the next prompt plays a turn that runs on, which Stop could end.
      const asked = awaitingTool(session.rpc.notifications);
      await session.rpc
        .call('session.tool_respond', { session_id: session.sessionId, thread_id: asked.threadId, message_id: asked.id, allow: true })
        .catch(() => undefined);
      await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Keep going.', images: [] });
      const { context, page } = await newPage();
      try {
        const sent = framesSent(page);
        await page.goto(session.url);
        const stop = page.locator('.transcript[data-active] .stop-control:not([disabled])');
        await stop.waitFor();
        await clickAsSocketCloses(page, ['.stop-control']);
        // The turn runs on: Stop is offered again on the new connection, and nothing failed.
        await stop.waitFor();
        assert((await errorRows(page).count()) === 0, `the transcript shows ${JSON.stringify(await errorRows(page).allTextContents())}`);
        assert(!sent.some((frame) => frame.method === 'session.stop'), 'the Stop pressed while the socket was closed went out later');
      } finally {
        await context.close();
      }
    });
  } finally {
    await browser.close();
    await session.close();
  }
}

await runAlone(import.meta.url, () => runRealServerBreakageChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
