// The whole client against a fake server that speaks the real browser protocol: a
// Claude Code turn arrives as the subscription's document and then as patches, and
// the page draws it, answers the approval and opens local files safely.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';

const SESSION = 'claude-code/fixture-turn';
const LONG_SESSION = 'claude-code/long-thread';
const M = '/threads/main/messages';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><script>localStorage.setItem("svg-ran", "yes")</script><rect width="40" height="40" fill="teal"/></svg>';
const LINKS = ['See [the notes](notes/readme.txt), [the logo](art/logo.svg) and [the share](\\\\\\\\server\\\\share\\\\a.txt).'].join('');

// The page remembers its open tab and look in local storage; these put the fixture's
// tab in front in the given colour mode before the page's scripts run.
function storedTab({ sessionId, themeMode, others = [] }) {
  const tabs = [sessionId, ...others].map((id) => ({ session_id: id }));
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionId, themeMode }, tabs }));
}

// The turn in the order the agent produces it: the answer streams in pieces, then the
// command and the edit that asks approval.
function turnPatches(fixture) {
  const [, reply, command, edit] = fixture.threads.main.messages;
  const pieces = reply.text.match(/[\s\S]{1,40}/g);
  return [
    [{ op: 'add', path: `${M}/-`, value: { ...reply, text: '' } }],
    ...pieces.map((piece) => [{ op: 'append', path: `${M}/1/text`, value: piece }]),
    [{ op: 'add', path: `${M}/-`, value: command }],
    [{ op: 'add', path: `${M}/-`, value: edit }],
  ];
}

export async function runFakeServerTranscriptChecks({ screenshotDir }) {
  const { fixtureSession, longSession } = await importClientModule('tests/pages/fixture_session.ts');
  const fixture = { ...fixtureSession(), id: SESSION, agent: 'claude-code' };
  const start = { ...fixture, threads: { main: { ...fixture.threads.main, messages: fixture.threads.main.messages.slice(0, 1) } } };
  const clientDir = await buildClient();
  const server = await startFakeServer({
    clientDir,
    sessions: { [SESSION]: start, [LONG_SESSION]: { ...longSession(), id: LONG_SESSION, agent: 'claude-code' } },
    files: {
      'notes/readme.txt': { data_base64: Buffer.from('Read me first.\n').toString('base64'), mime_type: 'text/plain' },
      'art/logo.svg': { data_base64: Buffer.from(SVG).toString('base64'), mime_type: 'image/svg+xml' },
    },
  });
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.addInitScript(storedTab, { sessionId: SESSION, themeMode: 'dark' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));

    await check('a fake server turn: the subscribed document, then streamed patches, draw text, table, formula, code, command and edit', async () => {
      await page.goto(server.url);
      await page.locator('[data-message-id="m1"]').waitFor();
      for (const patch of turnPatches(fixture)) server.patch(SESSION, patch);
      await page.locator('[data-message-id="m4"] .diff-pair').first().waitFor();
      await page.locator('[data-message-id="m2"] .katex').waitFor();
      const facts = await page.evaluate(() => ({
        label: document.querySelector('section.transcript[data-active]')?.getAttribute('aria-label'),
        ids: [...document.querySelectorAll('section.transcript [data-message-id]')].map((m) => m.getAttribute('data-message-id')),
        tableRows: [...document.querySelectorAll('[data-message-id="m2"] table tbody tr')].map((row) => row.textContent),
        formula: document.querySelector('[data-message-id="m2"] .katex-display, [data-message-id="m2"] .katex')?.textContent ?? '',
        codeTokens: document.querySelectorAll('[data-message-id="m2"] pre.language-typescript .token').length,
        code: document.querySelector('[data-message-id="m2"] pre.language-typescript')?.textContent,
        command: [...document.querySelectorAll('[data-message-id="m3"] .tool-name, [data-message-id="m3"] .tool-duration')].map((e) => e.textContent),
        reason: document.querySelector('[data-message-id="m4"] .tool-reason')?.textContent,
        status: [...document.querySelectorAll('section.transcript[data-active] .transcript-status')].map((row) => row.textContent),
        queued: document.querySelector('.queued-message')?.textContent,
      }));
      assert(facts.label === 'Tidy the values module conversation transcript', `label ${facts.label}`);
      assert(JSON.stringify(facts.ids) === '["m1","m2","m3","m4"]', `messages ${facts.ids}`);
      assert(JSON.stringify(facts.tableRows) === JSON.stringify(['parse12 ms', 'render3 ms']), `table ${facts.tableRows}`);
      assert(facts.formula.includes('log'), `formula ${facts.formula}`);
      assert(facts.code?.includes('values.reduce((sum, value) => sum + value, 0);') && facts.codeTokens > 5, `code ${facts.code} (${facts.codeTokens} tokens)`);
      assert(JSON.stringify(facts.command) === JSON.stringify(['Command', '2.35s']), `command ${facts.command}`);
      assert(facts.reason === 'Replace the constant with a call.', `reason ${facts.reason}`);
      assert(JSON.stringify(facts.status) === JSON.stringify(['Thinking']), `status ${facts.status}`);
      assert(facts.queued === 'Then run the tests.', `queued ${facts.queued}`);
    });

    await check('the edit card shows the changed line of the file with five lines around it', async () => {
      const rows = await page.$$eval('[data-message-id="m4"] .diff-pair', (pairs) =>
        pairs.map((pair) => [...pair.querySelectorAll('.diff-side')].map((side) => `${side.dataset.side}:${side.querySelector('.line-number')?.textContent}:${side.querySelector('code')?.textContent}`)),
      );
      const expected = Array.from({ length: 11 }, (_, i) => {
        const line = 15 + i;
        const old = `export const value${line} = ${line};`;
        return [`old:${line}:${old}`, `new:${line}:${line === 20 ? 'export const value20 = twenty();' : old}`];
      });
      assert(JSON.stringify(rows) === JSON.stringify(expected), `rows ${JSON.stringify(rows)}`);
      const marked = await page.$$eval('[data-message-id="m4"] .diff-side[data-side="new"] .word-diff-change', (spans) => spans.map((s) => s.textContent).join(''));
      assert(marked === 'twenty()', `word marks ${marked}`);
    });

    for (const scheme of ['dark', 'light']) {
      await check(`a screenshot of the fake server turn in the ${scheme} mode`, async () => {
        const shot = await browser.newContext({ viewport: { width: 1100, height: 900 } });
        await shot.addInitScript(storedTab, { sessionId: SESSION, themeMode: scheme });
        const view = await shot.newPage();
        await view.goto(server.url);
        await view.locator('[data-message-id="m4"] .diff-pair').first().waitFor();
        await view.locator('.katex').first().waitFor();
        // The whole page in one window: a full-page capture of a scrolled page would
        // draw the sticky tab bar halfway down.
        const height = await view.evaluate(() => document.documentElement.scrollHeight);
        await view.setViewportSize({ width: 1100, height });
        await view.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
        const mode = await view.getAttribute('.app-shell', 'data-color-mode');
        assert(mode === scheme, `colour mode ${mode}`);
        if (screenshotDir) {
          mkdirSync(screenshotDir, { recursive: true });
          await view.screenshot({ path: path.join(screenshotDir, `fake-turn-${scheme}.png`) });
        }
        await shot.close();
      });
    }
    await check('a long session opened for the first time shows only once it stands at its end', async () => {
      const view = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      await view.addInitScript(storedTab, { sessionId: LONG_SESSION, themeMode: 'dark' });
      // Every frame, before it is drawn: a transcript on show that is not at its end is a flash of its top.
      await view.addInitScript(() => {
        window.flashes = [];
        const watch = () => {
          const shown = document.querySelector('section.transcript[data-active]');
          const hidden = document.querySelector('.app-main')?.classList.contains('session-positioning');
          const gap = document.documentElement.scrollHeight - innerHeight - scrollY;
          if (shown && !hidden && gap >= 2) window.flashes.push(Math.round(gap));
          requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      });
      const long = await view.newPage();
      await long.goto(server.url);
      await long.locator('[data-message-id="long-99"]').waitFor();
      await long.waitForFunction(() => !document.querySelector('.app-main').classList.contains('session-positioning'));
      await long.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
      const flashes = await long.evaluate(() => window.flashes);
      const gap = await long.evaluate(() => document.documentElement.scrollHeight - innerHeight - scrollY);
      await view.close();
      assert(flashes.length === 0, `the transcript showed away from its end: ${flashes.slice(0, 5).join(', ')} pixels`);
      assert(gap < 2, `the page stands ${gap} pixels above its end`);
    });

    await check('switching tabs returns each to where it was left: the middle, or the end however much came', async () => {
      const view = await browser.newContext({ viewport: { width: 1100, height: 700 } });
      await view.addInitScript(storedTab, { sessionId: LONG_SESSION, themeMode: 'dark', others: [SESSION] });
      const tabs = await view.newPage();
      const gap = () => tabs.evaluate(() => document.documentElement.scrollHeight - innerHeight - scrollY);
      let title;
      const showTab = async (index, messageId) => {
        await tabs.locator('.tab-button').nth(index).click();
        await tabs.locator(`section.transcript[data-active] [data-message-id="${messageId}"]`).first().waitFor();
      };
      try {
        await tabs.goto(server.url);
        await tabs.locator('[data-message-id="long-99"]').waitFor();
        await tabs.waitForFunction(() => !document.querySelector('.app-main').classList.contains('session-positioning'));
        await tabs.mouse.move(500, 300);
        await tabs.mouse.wheel(0, -6000);
        await tabs.locator('button.scroll-to-bottom').waitFor();
        await tabs.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
        const middle = await tabs.evaluate(() => scrollY);

        await showTab(1, 'm1');
        await tabs.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
        await showTab(0, 'long-0');
        const back = await tabs.evaluate(() => scrollY);
        assert(back === middle, `the long tab came back at ${back}, left at ${middle}`);

        await showTab(1, 'm1');
        await showTab(0, 'long-0');
        // A hidden tab's transcript is not drawn while it is away: the page has the message
        // once the tab's title, renamed with it, shows.
        title = await tabs.locator('.tab-button').nth(1).getAttribute('title');
        server.patch(SESSION, [
          { op: 'add', path: `${M}/-`, value: { id: 'm-while-away', role: 'assistant', type: 'text', text: 'Written while away.\n\n'.repeat(30), images: [] } },
          { op: 'replace', path: '/title', value: 'Renamed while away' },
        ]);
        await tabs.waitForFunction(() => document.querySelectorAll('.tab-button')[1]?.getAttribute('title') === 'Renamed while away');
        await showTab(1, 'm-while-away');
        await tabs.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
        assert((await gap()) < 2, 'the tab left at its end did not come back at its end');
      } finally {
        // The checks below count the turn's messages from where they were.
        server.patch(SESSION, [{ op: 'remove', path: `${M}/4` }, ...(title ? [{ op: 'replace', path: '/title', value: title }] : [])]);
        await view.close();
      }
    });

    await check('Allow sends session.tool_respond for the session, thread and message, and the answered card closes', async () => {
      await page.click('[data-message-id="m4"] .allow-action');
      const frame = await server.waitForFrame((f) => f.method === 'session.tool_respond');
      assert(typeof frame.id === 'string', `the answer was not a request: ${JSON.stringify(frame)}`);
      assert(JSON.stringify(frame.params) === JSON.stringify({ session_id: SESSION, thread_id: 'main', message_id: 'm4', allow: true }), `params ${JSON.stringify(frame.params)}`);
      server.patch(SESSION, [
        { op: 'replace', path: `${M}/3/needs_approval`, value: false },
        { op: 'replace', path: `${M}/3/completed`, value: true },
      ]);
      await page.locator('[data-message-id="m4"] .allow-action').waitFor({ state: 'detached' });
      // The buttons and the opened diff may leave in different renders.
      await page
        .waitForFunction(() => document.querySelector('[data-message-id="m4"] .diff-pair') === null, null, { timeout: 5_000 })
        .catch(() => {});
      const card = await page.evaluate(() => ({
        reason: document.querySelector('[data-message-id="m4"] .tool-reason') !== null,
        diff: document.querySelector('[data-message-id="m4"] .diff-pair') !== null,
        subject: document.querySelector('[data-message-id="m4"] .tool-subject')?.textContent,
      }));
      assert(!card.reason && !card.diff && card.subject === 'src/values.ts', `card after the answer ${JSON.stringify(card)}`);
      assert(server.frames.filter((f) => f.method === 'session.tool_respond').length === 1, 'more than one answer was sent');
    });

    await check('the page follows streamed text at its end, and Scroll to bottom returns after the user scrolled up', async () => {
      const gap = () => page.evaluate(() => document.documentElement.scrollHeight - innerHeight - scrollY);
      const long = Array.from({ length: 40 }, (_, i) => `Line ${i} of a long answer.`).join('\n\n');
      server.patch(SESSION, [{ op: 'add', path: `${M}/-`, value: { id: 'm5', role: 'assistant', type: 'text', text: '', images: [] } }]);
      server.patch(SESSION, [{ op: 'append', path: `${M}/4/text`, value: long }]);
      await page.waitForFunction(() => document.querySelector('[data-message-id="m5"]')?.textContent.includes('Line 39'));
      await page.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
      assert((await page.getAttribute('.app-shell', 'data-follow-tail')) === 'true', 'not following');

      await page.mouse.move(500, 300);
      await page.mouse.wheel(0, -800);
      await page.locator('button.scroll-to-bottom').waitFor();
      const offset = await page.evaluate(() => scrollY);
      server.patch(SESSION, [{ op: 'append', path: `${M}/4/text`, value: '\n\nWritten while the user reads above.' }]);
      await page.waitForFunction(() => document.querySelector('[data-message-id="m5"]')?.textContent.includes('reads above'));
      assert((await page.evaluate(() => scrollY)) === offset, 'the page moved while the user read above');
      assert((await gap()) >= 2, 'the page stands at its end');

      await page.click('button.scroll-to-bottom');
      await page.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
      await page.locator('button.scroll-to-bottom').waitFor({ state: 'detached' });
      assert((await page.getAttribute('.app-shell', 'data-follow-tail')) === 'true', 'not following after Scroll to bottom');
    });

    await check('a relative file link opens its text in a new window; a network-share link reads nothing', async () => {
      server.patch(SESSION, [{ op: 'add', path: `${M}/-`, value: { id: 'm6', role: 'assistant', type: 'text', text: LINKS, images: [] } }]);
      const links = page.locator('[data-message-id="m6"] a');
      await links.first().waitFor();
      assert((await links.count()) === 3, `links ${await links.count()}`);
      const [popup] = await Promise.all([page.waitForEvent('popup'), links.nth(0).click()]);
      await popup.locator('pre').waitFor();
      const shown = await popup.evaluate(() => ({ link: document.querySelector('a')?.textContent, text: document.querySelector('pre')?.textContent }));
      assert(shown.link === 'Download readme.txt' && shown.text === 'Read me first.\n', `window ${JSON.stringify(shown)}`);
      await popup.close();

      const reads = () => server.frames.filter((f) => f.method === 'session.read_file').map((f) => f.params.path);
      // Both clicks open a window: the share link's, left to the browser, and the notes'. Both
      // are waited for, so that a late one is checked here and never taken for the next
      // check's window.
      const opened = [];
      let bothOpened;
      const twoWindows = new Promise((resolve) => (bothOpened = resolve));
      const note = (other) => {
        opened.push(other);
        if (opened.length === 2) bothOpened();
      };
      page.on('popup', note);
      await links.nth(2).click();
      // The page's frames arrive in order: once the second read of the notes is in, a read
      // that the share link caused would be in too.
      await links.nth(0).click();
      await server.waitForFrame((f) => f.method === 'session.read_file' && reads().length >= 2);
      let waited;
      await Promise.race([
        twoWindows,
        new Promise((_, reject) => (waited = setTimeout(() => reject(new Error(`${opened.length} of 2 windows opened`)), 30000))),
      ]);
      clearTimeout(waited);
      page.off('popup', note);
      assert(JSON.stringify(reads()) === JSON.stringify(['notes/readme.txt', 'notes/readme.txt']), `files read ${reads()}`);
      // Left to the browser, the share link can only name a path of this page's own server.
      for (const other of opened) {
        const url = other.url();
        assert(url === 'about:blank' || url.startsWith(`${server.url}/`), `a window went to ${url}`);
        await other.close();
      }
    });

    await check('an SVG file opens as a picture whose script never runs with the page origin', async () => {
      const links = page.locator('[data-message-id="m6"] a');
      const [popup] = await Promise.all([page.waitForEvent('popup'), links.nth(1).click()]);
      await popup.locator('img').waitFor();
      await popup.waitForFunction(() => document.querySelector('img').complete && document.querySelector('img').naturalWidth === 40);
      const shown = await popup.evaluate(async () => {
        const link = document.querySelector('a');
        return { src: document.querySelector('img').getAttribute('src').slice(0, 26), download: link.download, type: (await (await fetch(link.href)).blob()).type };
      });
      assert(shown.src === 'data:image/svg+xml;base64,', `picture source ${shown.src}`);
      assert(shown.download === 'logo.svg' && shown.type === 'application/octet-stream', `download ${JSON.stringify(shown)}`);
      // Even opened as a document of its own, the handed-out file is only bytes to download.
      await popup.evaluate(
        () =>
          new Promise((resolve) => {
            const frame = document.createElement('iframe');
            frame.onload = resolve;
            setTimeout(resolve, 2000);
            frame.src = document.querySelector('a').href;
            document.body.append(frame);
          }),
      );
      assert((await page.evaluate(() => localStorage.getItem('svg-ran'))) === null, "the SVG's script ran");
      await popup.close();
      assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
    });

  } finally {
    await browser.close();
    await server.close();
  }
}

// Run alone: node tests/e2e/fake_server_transcript.mjs
await runAlone(import.meta.url, () => runFakeServerTranscriptChecks({ screenshotDir: process.env.TIDEWHARF_SCREENSHOTS }));
