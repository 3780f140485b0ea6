// Layout by class, against a fake server that speaks the real browser protocol: every
// button with a key hint holds its hint and its icon or label inside and apart, an
// approval card in a phone-sized window shortens a long file path and keeps its line
// counts, and highlighted code in a diff stays readable on every line's background in
// every colour scheme and mode.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { createTwoFilesPatch } from 'diff';
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone, screenshotDir as defaultScreenshots } from './check_runner.mjs';
import { AA_NORMAL_TEXT, contrastRatio, drawnColours } from './contrast.mjs';

const SESSION = 'claude-code/layout';
const LONG_PATH = '/work/app/src/components/settings/panels/appearance/colour_schemes/scheme_preview_swatches.ts';
// Lines of several token kinds (comment, keyword, string, number, function, property,
// boolean), unchanged, removed, added and changed word by word.
const BEFORE = [
  '// The colours of one scheme, as the swatches show them.',
  'export const swatchCount = 7;',
  'const label = "Scheme preview";',
  'export function swatches(scheme: Scheme): string[] {',
  '  return scheme.colours.slice(0, swatchCount); // the first seven',
  '}',
  'export const dimmed = false;',
  'const removedLine = compute("old", 12); // going away',
  ...Array.from({ length: 30 }, (_, index) => `export const spare${index} = "line ${index}"; // unchanged ${index}`),
].join('\n');
const AFTER = BEFORE.replace('const label = "Scheme preview";', 'const label = "Scheme swatches"; // renamed')
  .replace('export const dimmed = false;', 'export const dimmed = true; // now on')
  .replace('const removedLine = compute("old", 12); // going away\n', '')
  .replace('export const spare29 = "line 29"; // unchanged 29', 'export const spare29 = "line 29"; // unchanged 29\nexport const added = Math.max(1, 2); // new');

function layoutDocument(fixture) {
  const main = fixture.threads.main;
  const [question] = main.messages;
  const edit = {
    ...main.messages[3],
    id: 'edit',
    changes: [
      {
        path: LONG_PATH,
        new_path: null,
        before_text: `${BEFORE}\n`,
        after_text: null,
        patch: createTwoFilesPatch(`a${LONG_PATH}`, `b${LONG_PATH}`, `${BEFORE}\n`, `${AFTER}\n`),
        created: false,
        deleted: false,
        fragment: false,
      },
    ],
  };
  return {
    ...fixture,
    id: SESSION,
    agent: 'claude-code',
    title: 'Layout checks',
    queue: [],
    approval_mode: 'manual',
    threads: { main: { ...main, is_thinking: true, can_stop: true, messages: [question, edit] } },
  };
}

function storedTab({ sessionId, themeMode, colorScheme }) {
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionId, themeMode, colorScheme }, tabs: [{ session_id: sessionId }] }));
}

/**
 * In the page: every shown button with a key hint, with its box, its hint's box and the
 * boxes of the rest of what it holds (icons and text), each as [left, right, top, bottom].
 */
function hintedButtons() {
  const edges = (box) => [box.left, box.right, box.top, box.bottom];
  return [...document.querySelectorAll('button')]
    .map((button) => ({ button, hint: button.querySelector(':scope .key-hint') }))
    .filter(({ button, hint }) => hint !== null && getComputedStyle(hint).display !== 'none' && button.getClientRects().length > 0)
    .map(({ button, hint }) => {
      const rest = [];
      const walk = (node) => {
        if (node === hint) return;
        if (node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '') {
          const range = document.createRange();
          range.selectNodeContents(node);
          rest.push(edges(range.getBoundingClientRect()));
        } else if (node instanceof SVGElement && node.tagName.toLowerCase() === 'svg') {
          rest.push(edges(node.getBoundingClientRect()));
        } else {
          for (const child of node.childNodes) walk(child);
        }
      };
      for (const child of button.childNodes) walk(child);
      const name = button.getAttribute('aria-label') ?? button.textContent.slice(hint.textContent.length).trim();
      return { name, box: edges(button.getBoundingClientRect()), hint: edges(hint.getBoundingClientRect()), rest };
    });
}

const MIN_GAP_PX = 2;

function checkHintedButtons(buttons, where) {
  const inside = ([left, right, top, bottom], [bl, br, bt, bb]) => left >= bl - 0.5 && right <= br + 0.5 && top >= bt - 0.5 && bottom <= bb + 0.5;
  const apart = ([left, right, top, bottom], [ol, or, ot, ob]) =>
    left >= or + MIN_GAP_PX || right <= ol - MIN_GAP_PX || top >= ob + MIN_GAP_PX || bottom <= ot - MIN_GAP_PX;
  const at = (edges) => edges.map((value) => value.toFixed(1)).join(',');
  for (const { name, box, hint, rest } of buttons) {
    assert(rest.length > 0, `${where}: "${name}" holds nothing but its key hint`);
    assert(inside(hint, box), `${where}: the key hint of "${name}" spans ${at(hint)}, the button ${at(box)}`);
    for (const part of rest) {
      assert(inside(part, box), `${where}: a part of "${name}" spans ${at(part)}, the button ${at(box)}`);
      assert(apart(hint, part), `${where}: the key hint of "${name}" (${at(hint)}) is less than ${MIN_GAP_PX} px from ${at(part)}`);
    }
  }
}

const TOKENS = '.transcript[data-active] .diff-side code .token';

/** In the page: what each highlighted token of the diff is, and on what kind of line. */
function diffTokens(selector) {
  return [...document.querySelectorAll(selector)].map((token) => ({
    text: token.textContent,
    kind: token.className.replace('token ', ''),
    line: `${token.closest('.diff-side').className.replace('diff-side ', '')}${token.closest('.word-diff-change') ? ' word change' : ''}`,
  }));
}

export async function runFakeServerLayoutChecks({ screenshotDir = defaultScreenshots }) {
  mkdirSync(screenshotDir, { recursive: true });
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const { DARK_PALETTES } = await importClientModule('src/theme/palettes.ts');
  const clientDir = await buildClient();
  const server = await startFakeServer({ clientDir, sessions: { [SESSION]: layoutDocument(fixtureSession()) } });
  const browser = await launchChromium();
  const openPage = async ({ width, height = 800, mode, colorScheme = 'ayu' }) => {
    const context = await browser.newContext({ viewport: { width, height }, colorScheme: mode });
    await context.addInitScript(storedTab, { sessionId: SESSION, themeMode: mode, colorScheme });
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    await page.goto(server.url);
    await page.locator('.transcript[data-active] section.tool-call.review .tool-subheader').waitFor();
    await page.evaluate(() => document.fonts.ready);
    return { context, page };
  };
  try {
    for (const mode of ['dark', 'light']) {
      await check(`at 1280 px in ${mode} every button with a key hint holds the hint and its icon or label inside, apart`, async () => {
        const { context, page } = await openPage({ width: 1280, mode });
        try {
          await page.locator('.session-bar .mode-switch').waitFor();
          const session = await page.evaluate(hintedButtons);
          await page.keyboard.press('KeyS');
          await page.locator('.settings-panel').waitFor();
          const panel = (await page.evaluate(hintedButtons)).filter((button) => !session.some((other) => other.name === button.name));
          await page.locator('.settings-panel').screenshot({ path: path.join(screenshotDir, `settings-panel-${mode}-1280.png`) });
          for (const [buttons, wanted] of [
            [session, ['New session', 'Enter full screen', 'Allow', 'Reject', 'Stop', 'Type', 'Manual']],
            [panel, ['Close settings, S', 'Decrease font size', 'Increase font size']],
          ]) {
            const names = buttons.map((button) => button.name);
            for (const name of wanted) assert(names.includes(name), `no "${name}" with its key hint among ${JSON.stringify(names)}`);
          }
          checkHintedButtons(session, 'the session');
          checkHintedButtons(panel, 'the open settings panel');
        } finally {
          await context.close();
        }
      });

      await check(`at 400 px in ${mode} an approval card shortens a long file path with an ellipsis and keeps its line counts in view`, async () => {
        const { context, page } = await openPage({ width: 400, mode });
        try {
          const heading = page.locator('.transcript[data-active] section.tool-call.review .tool-subheader').first();
          await heading.screenshot({ path: path.join(screenshotDir, `approval-path-${mode}-400.png`) });
          const layout = await heading.evaluate((header) => {
            const card = header.closest('.tool-card').getBoundingClientRect();
            const code = header.querySelector('code');
            const box = (element) => {
              const { left, right } = element.getBoundingClientRect();
              return { left, right };
            };
            return {
              card: box(header.closest('.tool-card')),
              path: { ...box(code), clipped: code.scrollWidth > code.clientWidth, overflow: getComputedStyle(code).textOverflow, title: code.title },
              counts: [...header.querySelectorAll('.additions, .deletions')].map((count) => ({ ...box(count), text: count.textContent })),
              width: card.width,
            };
          });
          const { card, path: shown, counts } = layout;
          assert(shown.clipped, `the path is not cut: ${JSON.stringify(shown)}`);
          assert(shown.overflow === 'ellipsis', `the cut path ends with ${shown.overflow}`);
          assert(shown.title.endsWith('scheme_preview_swatches.ts'), `the path's full text is not at hand: ${JSON.stringify(shown.title)}`);
          assert(shown.left >= card.left && shown.right <= card.right, `the path spans ${shown.left}..${shown.right}, the card ${card.left}..${card.right}`);
          assert(counts.length === 2, `the card shows ${counts.length} line counts`);
          for (const count of counts) {
            assert(count.left >= shown.right && count.right <= card.right + 0.5, `the count ${count.text} spans ${count.left}..${count.right}, the path ends at ${shown.right}, the card at ${card.right}`);
          }
        } finally {
          await context.close();
        }
      });
    }

    await check('in every colour scheme and mode, each highlighted token of a diff keeps a contrast of 4.5 on its line', async () => {
      const { context, page } = await openPage({ width: 1280, mode: 'dark' });
      try {
        // Rows far from the changes are drawn too.
        const hidden = page.locator('.transcript[data-active] button.diff-context-row');
        while ((await hidden.count()) > 0) await hidden.first().click();
        await page.keyboard.press('KeyS');
        await page.locator('.settings-panel').waitFor();
        const failures = [];
        const lines = new Set();
        for (const mode of ['Dark', 'Light']) {
          await page.locator(`.settings-panel .settings-buttons button:text-is("${mode}")`).click();
          for (const [index, { id }] of DARK_PALETTES.entries()) {
            await page.locator('.settings-panel .scheme-option').nth(index).click();
            await page.waitForFunction(
              ([scheme, shownMode]) => document.querySelector('.app-shell')?.dataset.colorScheme === scheme && document.documentElement.dataset.colorMode === shownMode,
              [id, mode.toLowerCase()],
            );
            const tokens = await page.evaluate(diffTokens, TOKENS);
            const colours = await page.evaluate(drawnColours, { selector: TOKENS, all: true });
            tokens.forEach((token, at) => {
              if (token.text.trim() === '') return;
              lines.add(token.line);
              const ratio = contrastRatio(colours[at].text, colours[at].background);
              if (ratio < AA_NORMAL_TEXT) failures.push(`${id} ${mode}: ${token.kind} ${JSON.stringify(token.text)} on a ${token.line} line, ${ratio.toFixed(2)}`);
            });
          }
        }
        for (const line of ['same', 'added', 'removed', 'added word change', 'removed word change']) {
          assert(lines.has(line), `no token on a ${line} line among ${JSON.stringify([...lines])}`);
        }
        assert(failures.length === 0, `${failures.length} tokens below ${AA_NORMAL_TEXT}:\n${failures.slice(0, 40).join('\n')}`);
      } finally {
        await context.close();
      }
    });
  } finally {
    await browser.close();
    await server.close();
  }
}

await runAlone(import.meta.url, () => runFakeServerLayoutChecks({}));
