// The page when something under it breaks, through the real server with the fake agent
// as Claude Code waiting for a permission: records it cannot read in the session's
// document, a session-views module that cannot be had (the server was updated while
// the page was open), a socket that closes in the very moment of a click, and a
// session whose whole document the page cannot read.
import path from 'node:path';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, patchOperations, relaySocket, seen, startRealSession, storedTab, storedTabs, watchSocketClose } from './real_server_session.mjs';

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

export async function runRealServerBreakageChecks({ binary }) {
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ ask: true }, { stall_ms: 120_000 }] }), name: 'breakage' });
  const browser = await launchChromium();
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Show me the files.', images: [] });
    await seen(() => patchOperations(session.rpc.notifications).some((operation) => JSON.stringify(operation.value ?? null).includes(AWAITING)), 'a tool awaiting approval');
    // A second session, for the checks that need two tabs.
    const { session_id: otherId } = await session.rpc.call('create_session', { agent_id: 'claude-code', cwd: session.work });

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
        await page.locator('.transcript[data-active] .transcript-message.user-message:has-text("Show me the files.")').waitFor();
      } finally {
        await context.close();
      }
    });

    // The session views' module is asked for in vain until `available()`; resolves once the page has tried three times.
    const withoutSessionViews = async (page) => {
      let requests = 0;
      let failures = 0;
      let tried;
      const triedAll = new Promise((resolve) => (tried = resolve));
      page.on('request', (request) => {
        if (SESSION_VIEWS.test(new URL(request.url()).pathname)) requests += 1;
      });
      // Each attempt that fails says so on the console as its import is refused.
      page.on('console', (message) => {
        if (message.type() === 'error' && /module script|dynamically imported module/i.test(message.text()) && (failures += 1) === 3) tried();
      });
      const gone = (route) => route.continue({ url: route.request().url().replace(SESSION_VIEWS, '/assets/session_views-0ldBuild.js') });
      await page.route(SESSION_VIEWS, gone);
      return { triedAll, requests: () => requests, available: () => page.unroute(SESSION_VIEWS, gone) };
    };
    const loadFailure = (page) => page.locator('main [role="alert"]:has-text("Part of the page could not be loaded")');

    await check('real server: a preload of the session views that failed is forgotten, and a tab opened later loads them', async () => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      try {
        const views = await withoutSessionViews(page);
        await page.goto(session.url);
        await views.triedAll;
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        await views.available();
        // Either session of the listing will do: its tab needs the views.
        await page.locator('.recent-session-open:not([disabled])').first().click();
        await page.locator('.transcript[data-active]').waitFor();
        await page.locator('.session-bar .mode-switch').waitFor();
        assert((await loadFailure(page).count()) === 0, 'the page says the views could not be loaded');
        assert(views.requests() === 4, `the module was asked for ${views.requests()} times`);
      } finally {
        await context.close();
      }
    });

    await check('real server: the views that could not be loaded stay so for their tab, and another tab tries again', async () => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      await context.addInitScript(storedTabs, { sessionIds: [session.sessionId, otherId] });
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      try {
        const views = await withoutSessionViews(page);
        await page.goto(session.url);
        await loadFailure(page).waitFor();
        await page.keyboard.press('KeyN');
        await page.locator('h1:text-is("New session")').waitFor();
        await page.keyboard.press('Digit1');
        await loadFailure(page).waitFor();
        assert(views.requests() === 3, `the module was asked for ${views.requests()} times`);
        await views.available();
        await page.keyboard.press('Digit2');
        await page.locator(`.transcript[data-active]`).waitFor();
        await page.locator('.session-bar .mode-switch').waitFor();
        assert((await loadFailure(page).count()) === 0, 'the page still says the views could not be loaded');
        await page.keyboard.press('Digit1');
        await page.locator('.transcript[data-active] .transcript-message.user-message:has-text("Show me the files.")').waitFor();
      } finally {
        await context.close();
      }
    });

    await check('real server: an error in the session bar costs only the session bar, which the next document draws again', async () => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      await context.addInitScript(storedTab, { sessionId: session.sessionId });
      await context.addInitScript(watchSocketClose);
      // The session bar cannot be measured until the check says so.
      await context.addInitScript(() => {
        window.__breakSessionBar = true;
        const measure = Element.prototype.getBoundingClientRect;
        Element.prototype.getBoundingClientRect = function () {
          if (window.__breakSessionBar && this.classList.contains('session-bar')) throw new Error('The session bar could not be measured.');
          return measure.call(this);
        };
      });
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      try {
        await page.goto(session.url);
        await page.locator('.session-bar:has-text("The session bar could not be shown.")').waitFor();
        const transcript = page.locator('.transcript[data-active]');
        await transcript.locator('.user-message:has-text("Show me the files.")').waitFor();
        assert(await transcript.locator('section.tool-call.review .allow-action').isEnabled(), 'the card lost its Allow');
        assert((await loadFailure(page).count()) === 0, 'the page says the views could not be loaded');
        // The whole document of the next connection draws the session bar again.
        await page.evaluate(() => {
          window.__breakSessionBar = false;
          window.__sockets.at(-1).close();
        });
        await page.locator('.session-bar .mode-switch').waitFor();
        assert((await page.locator('.session-bar:has-text("could not be shown")').count()) === 0, 'the session bar still says it could not be shown');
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

    await check('real server: a document the page cannot read is asked for a few times, then its tab says so and the page stops asking', async () => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      await context.addInitScript(storedTabs, { sessionIds: [session.sessionId, otherId] });
      await context.addInitScript(watchSocketClose);
      const page = await context.newPage();
      page.setDefaultTimeout(30_000);
      try {
        // Every whole document of the first session reaches the page without its queue.
        const wholeDocuments = { [session.sessionId]: 0, [otherId]: 0 };
        const subscriptions = { [session.sessionId]: 0, [otherId]: 0 };
        await relaySocket(
          page,
          (frame) => {
            const operation = frame.method === 'session.patch' ? frame.params.patch?.[0] : undefined;
            if (operation?.path !== '') return undefined;
            wholeDocuments[frame.params.session_id] += 1;
            if (frame.params.session_id !== session.sessionId) return undefined;
            const { queue: _, ...unreadable } = operation.value;
            return { ...frame, params: { ...frame.params, patch: [{ ...operation, value: unreadable }] } };
          },
          (frame) => {
            if (frame.method === 'session.subscribe') subscriptions[frame.params.session_id] += 1;
          },
        );
        await page.goto(session.url);
        await page.locator('main .session-placeholder:text-is("The session cannot be shown: Invalid session data")').waitFor();
        const tabs = page.locator('.tab-bar .tab-button');
        assert((await tabs.first().getAttribute('aria-label')).endsWith(', unavailable'), `the tab reads ${await tabs.first().getAttribute('aria-label')}`);
        // The other tab goes on over the same connection: a change of its document reaches the page.
        await session.rpc.call('session.queue_message', { session_id: otherId, text: 'Are you there?', images: [] });
        await page.waitForFunction(() => document.querySelectorAll('.tab-bar .tab-button')[1]?.getAttribute('aria-label')?.endsWith(', awaiting approval'));
        const sockets = await page.evaluate(() => window.__sockets.length);
        const counts = `${sockets} connections, ${JSON.stringify(subscriptions)} subscriptions, ${JSON.stringify(wholeDocuments)} whole documents`;
        console.log(`     ${counts}`);
        // At most the page's tries (DOCUMENT_READ_TRIES), however long it stays open.
        assert(sockets <= 3 && subscriptions[session.sessionId] <= 3 && wholeDocuments[otherId] <= 3, counts);
        assert((await page.locator('.app-shell[data-connected="true"]').count()) === 1, 'the page is not connected');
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
