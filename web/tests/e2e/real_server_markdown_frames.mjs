// No frame shows Markdown as written, through the real server with the fake agent as Claude
// Code: not while a long answer full of formulas streams in (a delta that ends inside a
// formula makes its signs prepared otherwise once the rest comes), and not while a person
// reads a long conversation back, jumping to its top or wheeling through it fast.
// source_frames.mjs looks at every frame.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBareChromium } from './bare_chromium.mjs';
import { assert, check, runAlone, webDir } from './check_runner.mjs';
import { settled } from './long_tasks.mjs';
import { markdownAnswer, streamingSession } from './real_server_streaming.mjs';
import { storedTab } from './real_server_session.mjs';
import { resetSourceFrames, sourceFrames, watchSourceFrames } from './source_frames.mjs';

/**
 * An answer of about `bytes` characters of Markdown whose every section holds formulas of
 * the three kinds the page prepares: between backslash-parentheses, backslash-brackets and
 * double dollars, with a price beside them. Its last words are `wEND`.
 */
function formulaAnswer(bytes) {
  const parts = [];
  let length = 0;
  for (let section = 0; length < bytes; section += 1) {
    const part = [
      `## Step ${section}: the term w${section}a`,
      '',
      `The **term ${section}** is \\(a_{${section}} + b_{${section}}\\) and costs $5, see [the notes](https://example.com/${section}).`,
      '',
      '\\[',
      `x_{${section}} = \\frac{${section}}{2} + \\sqrt{${section}}`,
      '\\]',
      '',
      '$$',
      `y_{${section}} = x_{${section}}^2 - ${section}`,
      '$$',
      '',
      `- the value of *step ${section}* and $$z_{${section}}$$ inline`,
      '',
      '| name | value |',
      '| --- | --- |',
      `| w${section}b | ${section} |`,
      '',
    ].join('\n');
    parts.push(`${part}\n`);
    length += part.length + 1;
  }
  return `${parts.join('')}The end, wEND.`;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// In the page: whether the last answer shows its last words, drawn.
function lastAnswerEnds() {
  const answers = document.querySelectorAll('section.transcript[data-active] .assistant-message');
  const last = answers[answers.length - 1];
  return last !== undefined && [...last.querySelectorAll('p')].some((paragraph) => paragraph.textContent.includes('wEND'));
}

export async function runRealServerMarkdownFrameChecks({ binary }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-markdown-frames-'));
  const browser = await launchBareChromium();
  const newPage = async (session, tail) => {
    const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
    await page.cdp('Page.addScriptToEvaluateOnNewDocument', { source: `(${watchSourceFrames})(${JSON.stringify({ tail })})` });
    return page;
  };
  try {
    await check('real server: a 60 KB answer full of formulas streamed at 45 deltas a second shows no frame of Markdown as written', async () => {
      const answer = formulaAnswer(60 * 1000);
      const count = 900;
      const session = await streamingSession(binary, scratch, 'formulas', [{ text: answer, count, per_second: 45 }]);
      // A delta's own marks may stand opened at the end of the text, as the whole text draws them.
      const page = await newPage(session, 200);
      try {
        await page.goto(session.url);
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
        await settled(page);
        await resetSourceFrames(page);
        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
        await page.waitFor(lastAnswerEnds, undefined, 'the whole answer on the page');
        await settled(page);
        const { frames, shown, examples } = await sourceFrames(page);
        console.log(`     ${frames} frames drawn while the answer streamed, ${shown} of them showing Markdown as written`);
        assert(frames >= 10, `only ${frames} frames were looked at`);
        assert(shown === 0, `${shown} frames showed Markdown as written, as: ${JSON.stringify(examples)}`);
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page.close();
        await session.close();
      }
    });

    await check('real server: reading back 60 long answers, Home and a fast wheel up show no frame of Markdown as written', async () => {
      const ANSWERS = 60;
      const answer = markdownAnswer(19 * 1000);
      const session = await streamingSession(binary, scratch, 'read-back', [{ text: answer, count: 20, blocks: ANSWERS }]);
      let page;
      try {
        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it sixty times.', images: [] });
        // The page comes once the answers are whole, and takes them in one document.
        page = await newPage(session, 0);
        await page.goto(session.url);
        await page.waitFor(
          (count) => document.querySelectorAll('section.transcript[data-active] .assistant-message').length === count && document.querySelector('main.session-positioning') === null,
          ANSWERS,
          'the answers on the page',
        );
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
        await settled(page);
        await resetSourceFrames(page);
        const key = { key: 'Home', code: 'Home', windowsVirtualKeyCode: 36, nativeVirtualKeyCode: 36 };
        await page.cdp('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
        await page.cdp('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
        await page.waitFor(() => window.scrollY === 0, undefined, 'the top after Home');
        await settled(page);
        const home = await sourceFrames(page);
        console.log(`     Home: ${home.frames} frames, ${home.shown} showing Markdown as written`);
        await page.cdp('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key, key: 'End', code: 'End', windowsVirtualKeyCode: 35, nativeVirtualKeyCode: 35 });
        await page.cdp('Input.dispatchKeyEvent', { type: 'keyUp', ...key, key: 'End', code: 'End', windowsVirtualKeyCode: 35, nativeVirtualKeyCode: 35 });
        await page.waitFor(() => document.documentElement.scrollHeight - window.innerHeight - window.scrollY < 2, undefined, 'the end after End');
        await settled(page);
        await resetSourceFrames(page);
        for (let step = 0; step < 30; step += 1) {
          await page.cdp('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 640, y: 400, deltaX: 0, deltaY: -1_500 });
          await pause(16);
        }
        await settled(page);
        const wheel = await sourceFrames(page);
        console.log(`     30 wheel steps of -1,500 px: ${wheel.frames} frames, ${wheel.shown} showing Markdown as written`);
        assert(home.frames > 0 && wheel.frames > 0, 'no frame was looked at');
        assert(home.shown === 0 && wheel.shown === 0, `frames showed Markdown as written, as: ${JSON.stringify([...home.examples, ...wheel.examples])}`);
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page?.close();
        await session.close();
      }
    });
  } finally {
    await browser.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerMarkdownFrameChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
