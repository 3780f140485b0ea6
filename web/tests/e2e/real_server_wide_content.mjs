// Content wider than its message, through the real server with the fake agent as Claude
// Code: a prompt, the agent's answer and the summary of a compaction, each holding wide
// tables, a long code line, a wide display formula, a long word and a long address. In a
// phone-sized and in a desktop window, with code wrapped and not, every piece of text of
// every message lies inside the message or inside a region of it that scrolls sideways as
// far as that text; such a region scrolls by the wheel with Shift, by a trackpad's sideways
// swipe and, once pressed, by the arrow keys, which then leave the tabs alone.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { assert, check, launchChromium, runAlone, screenshotDir as defaultScreenshots, webDir } from './check_runner.mjs';
import { claudeScenario, patchOperations, seen, startRealSession, storedTabs } from './real_server_session.mjs';

const cells = (columns, row) => Array.from({ length: columns }, (_, column) => `configuration_value_${row}_${column + 1}`);
const table = (columns) =>
  [
    `| ${Array.from({ length: columns }, (_, column) => `Heading ${column + 1}`).join(' | ')} |`,
    `|${' --- |'.repeat(columns)}`,
    ...[1, 2, 3].map((row) => `| ${cells(columns, row).join(' | ')} |`),
  ].join('\n');
const LONG_WORD = 'antidisestablishmentarianism'.repeat(15).slice(0, 400);
const LONG_URL = `https://example.com/${Array.from({ length: 30 }, (_, index) => `segment-${index}-of-a-long-address`).join('/')}`;
const FORMULA = Array.from({ length: 40 }, (_, index) => `\\frac{x_{${index}}}{y_{${index}} + 1}`).join(' + ');
const CODE_LINE = `const settings = { ${Array.from({ length: 12 }, (_, index) => `option${index}: 'value number ${index}'`).join(', ')} };`;

/** A Markdown text with every kind of wide content, headed by `heading`. */
const wideText = (heading) =>
  [
    `${heading}: the settings as a table of twelve columns.`,
    '',
    table(12),
    '',
    'And of six:',
    '',
    table(6),
    '',
    `A long word: ${LONG_WORD}`,
    '',
    `A long address: ${LONG_URL}`,
    '',
    '$$',
    FORMULA,
    '$$',
    '',
    '```ts',
    CODE_LINE,
    '```',
  ].join('\n');

const PROMPT = wideText('Prompt');
const ANSWER = wideText('Answer');
const SUMMARY = wideText('Summary');

/** The compaction the agent reports once the check creates `release`: its boundary, then its summary. */
const compaction = (release) => ({
  wait_for_file: release,
  send: [
    { type: 'system', subtype: 'compact_boundary', uuid: 'compact-wide', compact_metadata: { duration_ms: 5 } },
    { type: 'user', uuid: 'summary-wide', parentUuid: 'compact-wide', isCompactSummary: true, message: { role: 'user', content: SUMMARY } },
  ],
});

// The windows and settings the content is measured in.
const LAYOUTS = [
  { width: 400, wrapCode: true },
  { width: 1280, wrapCode: true },
  { width: 400, wrapCode: false },
  { width: 1280, wrapCode: false },
];

/**
 * In the page: every piece of text of every message of the shown transcript that lies
 * neither inside its message nor within the sideways scroll of a region of the message
 * (a region itself inside the message), with what holds it; and how much of each kind of
 * wide content there is, so that a check cannot pass on a page without it.
 */
function unreachableText({ longWord, longUrl }) {
  const problems = [];
  const found = { messages: 0, tables: 0, codeBlocks: 0, formulas: 0, longWords: 0, longUrls: 0, widerThanMessage: 0 };
  const kind = (element) =>
    element.closest('table') ? 'table' : element.closest('pre') ? 'code block' : element.closest('.katex-display') ? 'display formula' : element.closest('a') ? 'link' : 'text';
  for (const message of document.querySelectorAll('.transcript[data-active] .transcript-message')) {
    found.messages += 1;
    found.tables += message.querySelectorAll('table').length;
    found.codeBlocks += message.querySelectorAll('pre').length;
    found.formulas += message.querySelectorAll('.katex-display').length;
    const box = message.getBoundingClientRect();
    const inside = (rect) => rect.left >= box.left - 0.5 && rect.right <= box.right + 0.5;
    const regionOf = (element) => {
      for (let at = element; at !== null && at !== message; at = at.parentElement) {
        const overflow = getComputedStyle(at).overflowX;
        if (overflow === 'auto' || overflow === 'scroll') return at;
      }
      return null;
    };
    const walker = document.createTreeWalker(message, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const text = node.textContent;
      if (text.trim() === '' || node.parentElement.closest('.katex-mathml') !== null) continue;
      if (text.includes(longWord)) found.longWords += 1;
      if (text.includes(longUrl)) found.longUrls += 1;
      const range = document.createRange();
      range.selectNodeContents(node);
      const region = regionOf(node.parentElement);
      const frame = region?.getBoundingClientRect();
      for (const rect of range.getClientRects()) {
        if (rect.width === 0) continue;
        if (rect.right > box.right + 0.5 || rect.left < box.left - 0.5) found.widerThanMessage += 1;
        let reached = inside(rect);
        if (region !== null) {
          const start = frame.left + region.clientLeft - region.scrollLeft;
          reached = inside(frame) && rect.left >= start - 0.5 && rect.right <= start + region.scrollWidth + 0.5;
        }
        if (!reached) {
          problems.push(
            `${message.dataset.role} ${message.dataset.type} message, ${kind(node.parentElement)} "${text.slice(0, 24)}…": ` +
              `${Math.round(rect.left)}-${Math.round(rect.right)} px, the message ${Math.round(box.left)}-${Math.round(box.right)} px`,
          );
          break;
        }
      }
    }
  }
  return { problems, found };
}

/**
 * A browser page on the session as a person sets it up: tool cards open, code wrapped or not. The
 * window is tall enough for every message to stand near the view, so that all of them are drawn
 * at once (a message far from the view stands as hidden text until it comes near): the width is
 * what these checks are about.
 */
async function openPage(browser, session, { width, wrapCode }) {
  const context = await browser.newContext({ viewport: { width, height: 4000 } });
  await context.addInitScript(storedTabs, { sessionIds: [session.sessionId] });
  await context.addInitScript(
    (settings) => {
      const stored = JSON.parse(localStorage.getItem('tidewharf'));
      if (stored.settings.wrapCode === undefined) localStorage.setItem('tidewharf', JSON.stringify({ ...stored, settings: { ...stored.settings, ...settings } }));
    },
    { wrapCode, toolDetails: 'expanded' },
  );
  const page = await context.newPage();
  page.setDefaultTimeout(30_000);
  await page.goto(session.url);
  // The prompt, the answer and the summary, each with its formula typeset.
  await page.waitForFunction(() => document.querySelectorAll('.transcript[data-active] .transcript-message .katex-display').length === 3);
  await page.evaluate(() => document.fonts.ready);
  return { context, page };
}

/** Wheels up to the top of the transcript, as a person leaves its end: the page then stays where it is put. */
async function wheelToTop(page) {
  await page.waitForFunction(() => document.querySelector('.session-positioning') === null);
  await page.mouse.move(10, 300);
  await page.mouse.wheel(0, -100_000);
  await page.waitForFunction(() => window.scrollY === 0);
}

/** One screenshot of each message. */
async function screenshotMessages(page, name, screenshotDir) {
  await wheelToTop(page);
  const messages = page.locator('.transcript[data-active] .transcript-message');
  for (let index = 0; index < (await messages.count()); index += 1) {
    await messages.nth(index).screenshot({ path: path.join(screenshotDir, `${name}-${index + 1}.png`) });
  }
}

export async function runRealServerWideContentChecks({ binary, screenshotDir = defaultScreenshots }) {
  mkdirSync(screenshotDir, { recursive: true });
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-wide-'));
  const answerFile = path.join(scratch, 'answer.md');
  const release = path.join(scratch, 'compact');
  writeFileSync(answerFile, ANSWER);
  const scenario = claudeScenario([], { prompt_plays: [{ text_deltas: { count: 8, text_file: answerFile } }], later: [compaction(release)] });
  const session = await startRealSession({ binary, scenario, name: 'wide' });
  const browser = await launchChromium();
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: PROMPT, images: [] });
    const published = () => JSON.stringify(patchOperations(session.rpc.notifications));
    await seen(() => published().includes('segment-29-of-a-long-address') && published().includes('"is_thinking":false'), 'the answer');
    writeFileSync(release, '');
    await seen(() => published().includes('Summary: the settings'), 'the compaction summary');

    for (const layout of LAYOUTS) {
      const where = `${layout.width} px, code ${layout.wrapCode ? 'wrapped' : 'unwrapped'}`;
      await check(`real server, ${where}: every table, code block, display formula, long word and long address of a prompt, an answer and a compaction summary lies inside its message or scrolls sideways within it`, async () => {
        const { context, page } = await openPage(browser, session, layout);
        try {
          const { problems, found } = await page.evaluate(unreachableText, { longWord: LONG_WORD, longUrl: LONG_URL });
          assert(found.messages >= 3 && found.tables === 6 && found.codeBlocks >= 3 && found.formulas === 3, `the page shows ${JSON.stringify(found)}`);
          assert(found.longWords === 3 && found.longUrls === 3, `the long word and address are not each one text of their own: ${JSON.stringify(found)}`);
          // Without content wider than the message the check would prove nothing.
          assert(found.widerThanMessage > 0, `nothing is wider than its message at ${where}`);
          await screenshotMessages(page, `wide-content-${layout.width}-${layout.wrapCode ? 'wrapped' : 'unwrapped'}`, screenshotDir);
          assert(problems.length === 0, `${problems.length} pieces cannot be reached:\n${problems.slice(0, 12).join('\n')}`);
        } finally {
          await context.close();
        }
      });
    }

    await check('real server, 400 px: a wide table scrolls by Shift with the wheel, by a sideways swipe, and by the arrow keys once pressed, which leave the tabs alone', async () => {
      const { context, page } = await openPage(browser, session, { width: 400, wrapCode: true });
      try {
        const table = page.locator('.transcript[data-active] .assistant-message[data-type="text"] table').first();
        await wheelToTop(page);
        await table.scrollIntoViewIfNeeded();
        const element = await table.elementHandle();
        const box = await table.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.keyboard.down('Shift');
        await page.mouse.wheel(0, 120);
        await page.keyboard.up('Shift');
        await page.waitForFunction((scroller) => scroller.scrollLeft > 0, element);
        await element.evaluate((scroller) => (scroller.scrollLeft = 0));
        await page.mouse.wheel(120, 0);
        await page.waitForFunction((scroller) => scroller.scrollLeft > 0, element);

        // Pressed, the table takes the arrows: each scrolls it, or else moves to another tab.
        const selectedTab = () => document.querySelector('[aria-selected="true"]')?.getAttribute('aria-label');
        const tab = await page.evaluate(selectedTab);
        await page.mouse.click(box.x + 20, box.y + box.height / 2);
        for (const [key, from] of [
          ['ArrowRight', 0],
          ['ArrowLeft', 1_000_000],
        ]) {
          const start = await element.evaluate((scroller, at) => ((scroller.scrollLeft = at), scroller.scrollLeft), from);
          await page.keyboard.press(key);
          await page.waitForFunction(
            ([scroller, at, before]) => scroller.scrollLeft !== at || document.querySelector('[aria-selected="true"]')?.getAttribute('aria-label') !== before,
            [element, start, tab],
          );
          const after = await page.evaluate(selectedTab);
          assert(after === tab, `${key} moved from the tab ${tab} to ${after} instead of scrolling the table`);
        }
      } finally {
        await context.close();
      }
    });
  } finally {
    await browser.close();
    await session.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerWideContentChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
