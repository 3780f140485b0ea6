// A session tab of the real server as people see it in a phone-sized window, in both
// colour modes: nothing wider than the window, readable text, code blocks and tool cards
// reaching the window's edges without side borders or corners, and the settings panel
// wholly inside the window. Also the page's first frame, drawn before the application's
// script and stylesheet arrive, in the stored colour mode and scheme.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { importClientModule } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone, screenshotDir as defaultScreenshots, webDir } from './check_runner.mjs';
import { AA_NORMAL_TEXT, contrastRatio, drawnColours } from './contrast.mjs';
import { claudeScenario, patchOperations, seen, startRealSession, storedTab } from './real_server_session.mjs';

// Long enough that the page scrolls: the window then draws its scrollbar.
const PROMPT = [
  'Run this and tell me what it prints:',
  '',
  '```sh',
  'ls -la ./src/components/very/deep/directory/with/a/long/name',
  '```',
  '',
  ...Array.from({ length: 40 }, (_, index) => `${index + 1}. Then check that step ${index + 1} of the build still passes.`),
].join('\n');
// Each mode with another conversation width: the cards must meet the edges whatever the inset.
const MODES = [
  ['dark', 'viewport'],
  ['light', 'reading'],
];

/** In the page: where an element lies against the window, and its side borders and corners. */
function edgesOf(selector) {
  const element = document.querySelector(selector);
  if (!element) return null;
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  return {
    left: box.left,
    right: box.right,
    // The page's own width: the window less the scrollbar's gutter, which the page keeps
    // even while nothing scrolls (and which the root's clientWidth then leaves in).
    window: document.documentElement.getBoundingClientRect().width,
    borders: [style.borderLeftWidth, style.borderRightWidth],
    corners: [style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomLeftRadius, style.borderBottomRightRadius],
  };
}

const rgb = (hex) => `rgb(${[1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)).join(', ')})`;

export async function runSessionAppearanceChecks({ binary, screenshotDir = defaultScreenshots }) {
  mkdirSync(screenshotDir, { recursive: true });
  const { findPalette } = await importClientModule('src/theme/palettes.ts');
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ ask: true }] }), name: 'appearance' });
  // Headless chromium hides its scrollbars, yet the page still keeps the scrollbar's
  // gutter: a window whose `100vw` and whose page width differ, as on many machines.
  const browser = await launchChromium();
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: PROMPT, images: [] });
    await seen(
      () => patchOperations(session.rpc.notifications).some((operation) => JSON.stringify(operation.value ?? null).includes('"needs_approval":true')),
      'a tool message awaiting approval',
    );

    for (const [mode, contentWidth] of MODES) {
      await check(`a session at 400 px in ${mode}, ${contentWidth} width: fits the window, reads well, cards reach the edges, settings stay inside`, async () => {
        const context = await browser.newContext({ viewport: { width: 400, height: 800 }, colorScheme: mode });
        try {
          await context.addInitScript(storedTab, { sessionId: session.sessionId, settings: { themeMode: 'system', contentWidth } });
          const page = await context.newPage();
          page.setDefaultTimeout(30_000);
          await page.goto(session.url);
          const card = '.transcript[data-active] .tool-card';
          const code = '.transcript[data-active] .user-message .code-block';
          await page.locator(card).waitFor();
          await page.locator(code).waitFor();
          await page.evaluate(() => document.fonts.ready);
          await page.waitForFunction(() => !document.querySelector('.app-main')?.classList.contains('session-positioning'));
          await page.screenshot({ path: path.join(screenshotDir, `session-${mode}-400.png`), fullPage: true });

          const shown = await page.evaluate(() => document.documentElement.dataset.colorMode);
          assert(shown === mode, `the page shows ${shown} colours for a ${mode} preference`);
          const scrolls = await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight);
          assert(scrolls, 'the session is too short to scroll');
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert(overflow <= 0, `the page is ${overflow} px wider than the window`);
          for (const selector of [card, code]) {
            const edges = await page.evaluate(edgesOf, selector);
            assert(Math.abs(edges.left) <= 0.5 && Math.abs(edges.right - edges.window) <= 0.5, `${selector} spans ${edges.left}..${edges.right} of ${edges.window}`);
            assert(edges.borders.every((width) => width === '0px'), `${selector} has side borders ${edges.borders}`);
            assert(edges.corners.every((radius) => radius === '0px'), `${selector} has corners ${edges.corners}`);
          }
          for (const selector of [
            '.transcript[data-active] .user-message .message p',
            `${card} .tool-name`,
            `${code} .code-line`,
            '.session-bar .mode-switch',
          ]) {
            const { text, background } = await page.evaluate(drawnColours, selector);
            const ratio = contrastRatio(text, background);
            assert(ratio >= AA_NORMAL_TEXT, `${selector} has contrast ${ratio.toFixed(2)}, below ${AA_NORMAL_TEXT}`);
          }

          await page.keyboard.press('KeyS');
          await page.locator('.settings-panel').waitFor();
          await page.screenshot({ path: path.join(screenshotDir, `session-settings-${mode}-400.png`) });
          const panel = await page.evaluate(edgesOf, '.settings-panel');
          assert(panel.left >= 0 && panel.right <= panel.window, `the settings panel spans ${panel.left}..${panel.right} of ${panel.window}`);
          assert(panel.borders.every((width) => parseFloat(width) > 0), `the panel's side borders are ${panel.borders}`);
          await page.keyboard.press('Escape');
          await page.locator('.settings-panel').waitFor({ state: 'detached' });
        } finally {
          await context.close();
        }
      });
    }

    for (const [stored, system, scheme] of [
      ['light', 'dark', 'gruvbox'],
      ['dark', 'light', 'nord'],
    ]) {
      await check(`the first frame shows the stored ${stored} ${scheme} colours over a ${system} system, before the script arrives`, async () => {
        const context = await browser.newContext({ viewport: { width: 800, height: 600 }, colorScheme: system });
        try {
          await context.addInitScript(storedTab, { sessionId: session.sessionId, settings: { themeMode: stored, colorScheme: scheme } });
          // The application's files are held back: what shows is the page shell's own frame.
          await context.route('**/assets/**', () => undefined);
          const page = await context.newPage();
          page.setDefaultTimeout(30_000);
          await page.goto(session.url, { waitUntil: 'commit' });
          await page.locator('.boot-status').waitFor({ state: 'attached' });
          const drawn = await page.evaluate(() => ({
            background: getComputedStyle(document.documentElement).backgroundColor,
            text: getComputedStyle(document.querySelector('.boot-status')).color,
            scheme: getComputedStyle(document.documentElement).colorScheme,
          }));
          const palette = findPalette(scheme, stored);
          const expected = { background: rgb(palette.neutral), text: rgb(palette.ink), scheme: stored };
          assert(JSON.stringify(drawn) === JSON.stringify(expected), `the first frame is ${JSON.stringify(drawn)}, expected ${JSON.stringify(expected)}`);
        } finally {
          await context.close();
        }
      });
    }
  } finally {
    await browser.close();
    await session.close();
  }
}

await runAlone(import.meta.url, () => runSessionAppearanceChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
