// The transcript drawn from a fixture document on a page of its own, in chromium.
// As a module it adds its checks to the browser tests; run directly with --measure it
// measures a long thread receiving streamed text and prints the figures.
import { createReadStream, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { trackRowRenders } from '../../scripts/row_renders.mjs';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';

const PAGE = 'tests/pages/transcript.html';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf' };

async function buildPage() {
  const outDir = mkdtempSync(path.join(tmpdir(), 'tidewharf-transcript-page-'));
  await build({
    root: webDir,
    configFile: false,
    logLevel: 'error',
    plugins: [react()],
    build: { outDir, emptyOutDir: true, minify: process.env.TIDEWHARF_PAGE_MINIFY !== '0', rollupOptions: { input: path.join(webDir, PAGE) } },
  });
  return outDir;
}

function serve(dir) {
  const server = createServer((request, response) => {
    const file = path.join(dir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function withPage(fn, { trackRenders = false, viewport = { width: 1100, height: 900 } } = {}) {
  const outDir = await buildPage();
  const server = await serve(outDir);
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport });
    if (trackRenders) await context.addInitScript(trackRowRenders);
    const base = `http://127.0.0.1:${server.address().port}/${PAGE}`;
    return await fn({ browser, context, base });
  } finally {
    await browser.close();
    server.close();
    rmSync(outDir, { recursive: true, force: true });
  }
}

const filler = (count) => Array.from({ length: count }, (_, index) => `Filler paragraph ${index} with a few words in it.`).join('\n\n');

// A block of lines made by `line` that reaches just short of 4,096 characters, then
// `first` and `rest`: a cut at the first line break past that size falls inside the
// structure that `first` opens.
function across(line, first, rest) {
  const lines = [];
  let length = 0;
  for (let index = 0; length + line(index).length + 1 + first.length < 4096; index += 1) {
    lines.push(line(index));
    length += line(index).length + 1;
  }
  return [...lines, first, rest].join('\n');
}

// About 16,000 characters whose structures stand where a cut at a line break used to fall:
// a footnote and a reference link at the top, defined at the end; a fence inside a quote;
// marks spanning a line break; a table row without pipes; lazy lines; a setext heading of
// two lines; nested lists; a false fence; and a real one closing the text.
function markdownAcrossCuts() {
  return [
    'Text with a note[^9] and [the docs][d9].',
    across((index) => `> Line ${index} of a quote.`, '> ```', '> code line\n>\n> more code\n> ```\n> after'),
    across((index) => `Line ${index} of a paragraph.`, 'Some **bold', 'text** and `code\nspan` and [link\ntext](https://example.com).'),
    '| a | b |\n| - | - |\n| 1 | 2 |\nno pipes row\n| 3 | 4 |',
    '> quote\nlazy line',
    '- item\nlazy item',
    across((index) => `Line ${index} of a heading's paragraph.`, 'Heading text', 'on two lines\n============'),
    '- a\n  - b\n    - c\n\n  more of a\n- d',
    '```x```',
    filler(60),
    '```js\nconst end = true;\n```',
    '[^9]: The note text.',
    '[d9]: https://example.com/docs',
  ].join('\n\n');
}

const appendTo = (index, text) => [{ op: 'append', path: `/threads/main/messages/${index}/text`, value: text }];

export async function runTranscriptPageChecks({ screenshotDir }) {
  await withPage(
    async ({ context, base }) => {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));

      await check('the transcript page draws text, a table, a formula, code, a command and an edit asking approval', async () => {
        await page.goto(base);
        await page.locator('.diff-pair').first().waitFor();
        const facts = await page.evaluate(() => ({
          label: document.querySelector('section.transcript')?.getAttribute('aria-label'),
          bold: document.querySelector('[data-message-id="m2"] strong')?.textContent,
          tableRows: [...document.querySelectorAll('[data-message-id="m2"] table tbody tr')].map((row) => row.textContent),
          formula: document.querySelector('[data-message-id="m2"] .katex') !== null,
          code: document.querySelector('[data-message-id="m2"] pre.language-typescript')?.textContent,
          command: [...document.querySelectorAll('[data-message-id="m3"] .tool-name, [data-message-id="m3"] .tool-duration')].map((e) => e.textContent),
          status: [...document.querySelectorAll('.transcript-status')].map((row) => row.textContent),
          queued: document.querySelector('.queued-message')?.textContent,
        }));
        assert(facts.label === 'Tidy the values module conversation transcript', `label ${facts.label}`);
        assert(facts.bold === 'as measured', `bold ${facts.bold}`);
        assert(JSON.stringify(facts.tableRows) === JSON.stringify(['parse12 ms', 'render3 ms']), `table ${facts.tableRows}`);
        assert(facts.formula, 'no typeset formula');
        assert(facts.code?.includes('values.reduce'), `code ${facts.code}`);
        assert(JSON.stringify(facts.command) === JSON.stringify(['Command', '2.35s']), `command ${facts.command}`);
        assert(JSON.stringify(facts.status) === JSON.stringify(['Thinking']), `status ${facts.status}`);
        assert(facts.queued === 'Then run the tests.', `queued ${facts.queued}`);
      });

      await check('the edit shows the changed line with five lines around it and marks the new word', async () => {
        const rows = await page.$$eval('[data-message-id="m4"] .diff-pair', (pairs) =>
          pairs.map((pair) => [...pair.querySelectorAll('.diff-side')].map((side) => `${side.className.replace('diff-side ', '')}:${side.querySelector('.line-number')?.textContent}:${side.querySelector('code')?.textContent}`)),
        );
        assert(rows.length === 11, `expected 11 rows, saw ${rows.length}`);
        assert(rows[0][1] === 'same:15:export const value15 = 15;', `first row ${rows[0]}`);
        assert(rows[5][0] === 'removed:20:export const value20 = 20;', `old side ${rows[5][0]}`);
        assert(rows[5][1] === 'added:20:export const value20 = twenty();', `new side ${rows[5][1]}`);
        const marks = await page.$$eval('[data-message-id="m4"] .diff-side[data-side="new"] .word-diff-change', (spans) => spans.map((span) => span.textContent).join(''));
        assert(marks === 'twenty()', `word marks ${marks}`);
        const buttons = await page.$$eval('[data-message-id="m4"] button.diff-context-row', (all) => all.map((b) => b.textContent));
        assert(JSON.stringify(buttons) === JSON.stringify(['[Show 14 lines above', ']Show 15 lines below']), `buttons ${buttons}`);
        const subheader = await page.textContent('[data-message-id="m4"] .tool-subheader');
        assert(subheader === 'src/values.ts+1\u22121', `subheader ${subheader}`);
      });

      for (const scheme of ['dark', 'light']) {
        await check(`a screenshot of the transcript in the ${scheme} scheme`, async () => {
          await page.goto(`${base}?scheme=${scheme}`);
          await page.locator('.diff-pair').first().waitFor();
          await page.locator('.katex').first().waitFor();
          if (screenshotDir) {
            mkdirSync(screenshotDir, { recursive: true });
            await page.screenshot({ path: path.join(screenshotDir, `transcript-${scheme}.png`), fullPage: true });
          }
          const background = await page.evaluate(() => getComputedStyle(document.querySelector('.transcript')).backgroundColor);
          assert(background === (scheme === 'dark' ? 'rgb(15, 17, 21)' : 'rgb(251, 251, 251)'), `background ${background}`);
        });
      }

      await check('a long answer draws as its whole text parses: structures past the first pieces, footnotes and links defined far below', async () => {
        const text = markdownAcrossCuts();
        await page.evaluate((message) => window.applyPatch([{ op: 'add', path: '/threads/main/messages/-', value: message }]), {
          id: 'md', role: 'assistant', type: 'text', text, images: [],
        });
        const body = '[data-message-id="md"] .message';
        await page.locator(body).waitFor();
        // Every piece of the message is brought near the view, where it becomes Markdown:
        // until then it stands as its hidden text, also while a worker parses it.
        for (let turn = 0; turn < 200; turn += 1) {
          const left = await page.evaluate((selector) => {
            const pending = document.querySelector(`${selector} .far-text`);
            pending?.scrollIntoView({ block: 'center' });
            return pending !== null;
          }, body);
          if (!left) break;
          await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        }
        const facts = await page.evaluate((selector) => {
          const message = document.querySelector(selector);
          return {
            quotes: message.querySelectorAll(':scope > blockquote').length,
            codeInQuote: message.querySelector('blockquote .code-block')?.textContent.includes('more code') ?? false,
            bold: message.querySelector('strong')?.textContent,
            rows: message.querySelectorAll('table tbody tr').length,
            heading: message.querySelector('h1')?.textContent,
            nested: message.querySelectorAll('ul ul ul').length,
            call: message.querySelector('sup a[href="#user-content-fn-9"]')?.textContent,
            docs: message.querySelector('a[href="https://example.com/docs"]')?.textContent,
            note: message.querySelector('section.footnotes li')?.textContent.includes('The note text.') ?? false,
            codeBlocks: message.querySelectorAll('.code-block').length,
            raw: ['[^9]', '[d9]', '**'].filter((mark) => message.textContent.includes(mark)),
            html: message.innerHTML,
          };
        }, body);
        const whole = await page.evaluate((source) => window.wholeMarkdown(source), text);
        assert(facts.quotes === 2 && facts.codeInQuote, `quotes ${facts.quotes}, code in the quote ${facts.codeInQuote}`);
        assert(facts.bold === 'bold\ntext', `bold ${JSON.stringify(facts.bold)}`);
        assert(facts.rows === 3, `table rows ${facts.rows}`);
        assert(facts.heading?.endsWith('Heading text\non two lines'), `heading ends ${JSON.stringify(facts.heading?.slice(-40))}`);
        assert(facts.nested === 1, `lists nested three deep ${facts.nested}`);
        assert(facts.call === '1' && facts.docs === 'the docs' && facts.note, `footnote call ${facts.call}, link ${facts.docs}, note shown ${facts.note}`);
        assert(facts.codeBlocks === 2, `code blocks ${facts.codeBlocks} (the quote's and the closing one)`);
        assert(facts.raw.length === 0, `raw marks shown: ${facts.raw.join(' ')}`);
        assert(facts.html === whole, 'the message differs from its whole text drawn at once');
        assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      });

      await check('Allow on the card asking approval calls back with the message and the answer', async () => {
        await page.click('[data-message-id="m4"] .allow-action');
        const decisions = await page.evaluate(() => window.decisions);
        assert(JSON.stringify(decisions) === JSON.stringify([['m4', 'allow']]), `decisions ${JSON.stringify(decisions)}`);
        assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
      });
    },
  );

  await withPage(
    async ({ context, base }) => {
      const page = await context.newPage();
      await page.goto(`${base}?long=1`);
      await page.locator('[data-message-id="long-99"]').waitFor();

      await check('streamed text redraws only the message it goes to', async () => {
        await page.evaluate(() => (window.rowRenders.length = 0));
        for (let append = 0; append < 20; append += 1) {
          await page.evaluate((patch) => window.applyPatch(patch), appendTo(99, ` word${append}`));
        }
        await page.waitForFunction(() => document.querySelector('[data-message-id="long-99"]').textContent.includes('word19'));
        const renders = await page.evaluate(() => window.rowRenders.flat());
        assert(renders.length >= 1, 'no commit was seen');
        const others = renders.filter((key) => key !== 'long-99');
        assert(others.length === 0, `other rows rendered: ${[...new Set(others)].join(', ')}`);
      });

      await check('the page follows the tail while text streams, and stays put once the user scrolls up', async () => {
        const atBottom = () => page.evaluate(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
        await page.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
        await page.evaluate((patch) => window.applyPatch(patch), appendTo(99, '\n\nA new paragraph.\n\nAnd another one.'));
        await page.waitForFunction(() => document.querySelector('[data-message-id="long-99"]').textContent.includes('another one'));
        await page.waitForFunction(() => document.documentElement.scrollHeight - innerHeight - scrollY < 2);
        assert(await atBottom(), 'not at the bottom after growth');

        await page.mouse.move(500, 400);
        await page.mouse.wheel(0, -1500);
        await page.waitForFunction(() => window.followingTail() === false);
        const offset = await page.evaluate(() => scrollY);
        await page.evaluate((patch) => window.applyPatch(patch), appendTo(99, '\n\nMore text while the user reads above.'));
        await page.waitForFunction(() => document.querySelector('[data-message-id="long-99"]').textContent.includes('reads above'));
        const after = await page.evaluate(() => scrollY);
        assert(after === offset, `the page moved from ${offset} to ${after}`);

        await page.evaluate(() => window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'instant' }));
        await page.waitForFunction(() => window.followingTail() === true);
      });

      await check('messages far from the viewport skip layout with their measured height', async () => {
        const marked = await page.$$eval('.transcript-message', (all) =>
          all.filter((m) => m.hasAttribute('data-content-visibility') && getComputedStyle(m).contentVisibility === 'auto' && parseFloat(m.style.getPropertyValue('--message-height')) > 0).length,
        );
        assert(marked === 100, `${marked} of 100 messages were marked`);
        // Written again whenever a message grows, the height must not pass down into the
        // message's own elements, or each write would restyle all of them.
        const inherited = await page.$eval('[data-message-id="long-99"]', (message) => [
          getComputedStyle(message).getPropertyValue('--message-height'),
          getComputedStyle(message.querySelector('pre')).getPropertyValue('--message-height'),
        ]);
        assert(parseFloat(inherited[0]) > 0 && inherited[1] === '0px', `message height ${inherited[0]}, inside it ${inherited[1]}`);
      });
    },
    { trackRenders: true },
  );
}

// Streams text into the last of 100 long messages at `rate` appends a second, one patch per append;
// appends that came due while the page was busy are applied back to back, as queued WebSocket
// frames are. Reports appends and frames per second and the longest task of the main thread.
async function measure({ seconds = 5, rate = 1000 } = {}) {
  return withPage(
    async ({ browser, context, base }) => {
      const page = await context.newPage();
      await page.goto(`${base}?long=1`);
      await page.locator('[data-message-id="long-99"]').waitFor();
      await page.waitForTimeout(500);
      const cdp = process.env.TIDEWHARF_PROFILE ? await context.newCDPSession(page) : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.start');
      }
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      const result = await page.evaluate(
        ({ seconds, rate }) =>
          new Promise((resolve) => {
            const channel = new MessageChannel();
            const start = performance.now();
            let done = 0;
            let frames = 0;
            const frame = () => {
              frames += 1;
              if (performance.now() - start < seconds * 1000) requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
            channel.port1.onmessage = () => {
              const elapsed = performance.now() - start;
              if (elapsed >= seconds * 1000) {
                resolve({ appends: done, frames, elapsed });
                return;
              }
              while (done < Math.floor((elapsed * rate) / 1000)) {
                window.applyPatch([{ op: 'append', path: '/threads/main/messages/99/text', value: ` w${done}` }]);
                done += 1;
              }
              channel.port2.postMessage(0);
            };
            channel.port2.postMessage(0);
          }),
        { seconds, rate },
      );
      if (cdp) {
        const { profile } = await cdp.send('Profiler.stop');
        const self = new Map();
        const byId = new Map(profile.nodes.map((node) => [node.id, node]));
        const dt = profile.timeDeltas;
        profile.samples.forEach((id, index) => {
          const node = byId.get(id);
          const key = `${node.callFrame.functionName || '(anon)'} ${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber}`;
          self.set(key, (self.get(key) ?? 0) + (dt[index] ?? 0) / 1000);
        });
        console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${v.toFixed(0)}ms ${k}`).join('\n'));
      }
      const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
      const events = trace.traceEvents ?? trace;
      const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
      const tasks = events.filter((e) => e.name === 'RunTask' && e.ph === 'X' && (!main || (e.pid === main.pid && e.tid === main.tid)));
      const longest = Math.max(...tasks.map((task) => task.dur / 1000));
      const over50 = tasks.filter((task) => task.dur / 1000 > 50).length;
      return {
        appendsPerSecond: Math.round((result.appends / result.elapsed) * 1000),
        framesPerSecond: Math.round((result.frames / result.elapsed) * 1000 * 10) / 10,
        longestTaskMs: Math.round(longest * 10) / 10,
        tasksOver50Ms: over50,
      };
    },
  );
}

// Run alone: node tests/e2e/transcript_page.mjs, or with --measure for the figures only.
if (!process.argv.includes('--measure')) {
  await runAlone(import.meta.url, () => runTranscriptPageChecks({ screenshotDir: process.env.TIDEWHARF_SCREENSHOTS }));
} else if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log(JSON.stringify(await measure()));
}
