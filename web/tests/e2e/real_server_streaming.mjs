// Answers that stream, through the real server with the fake agent as Claude Code: the page
// keeps up with a long Markdown answer arriving in thousands of small deltas without
// freezing and without holding up what the person types, and the work of a delta does not
// grow with what the page already shows (long_tasks.mjs tells how the bounds are set).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBareChromium } from './bare_chromium.mjs';
import { assert, check, runAlone, webDir } from './check_runner.mjs';
import { pageTimer, scaledBound, settled, stepTimes } from './long_tasks.mjs';
import { claudeScenario, patchOperations, seen, startRealSession, storedTab, storedTabs, watchSocketClose } from './real_server_session.mjs';

/**
 * An answer of about `bytes` characters of Markdown: headings, paragraphs with inline marks,
 * nested lists, fenced code, tables and quotes. Every section carries words (w<n><letter>)
 * found nowhere else, by which a check tells how far the page has drawn it.
 */
export function markdownAnswer(bytes) {
  const parts = [];
  let length = 0;
  for (let section = 0; length < bytes; section += 1) {
    const part = `${[
      `## Section ${section}: the w${section}a step`,
      '',
      `The **module ${section}** reads its input, checks it with \`check${section}()\` and writes [the result](https://example.com/${section}).`,
      `It keeps every value it was given, token w${section}b.`,
      '',
      `- first item of w${section}c`,
      `- second item with *emphasis* ${section}`,
      `  1. nested step ${section}`,
      '',
      '```ts',
      `export function step${section}(value: number): number {`,
      `  return value * ${section}; // w${section}d`,
      '}',
      '```',
      '',
      '| name | value | note |',
      '| --- | ---: | --- |',
      `| w${section}e | ${section} | kept |`,
      `| other | ${section * 2} | dropped |`,
      '',
      `> A quote about step ${section}, token w${section}f.`,
    ].join('\n')}\n\n`;
    parts.push(part);
    length += part.length;
  }
  return parts.join('').slice(0, bytes);
}

/** The text's last marking word that stands whole before its end. */
function lastWord(text) {
  const words = [...text.matchAll(/w\d+[a-f](?=\W)/g)];
  return words.at(-1)[0];
}

/** Where the fake agent cuts a text of ASCII characters into `count` deltas: the end of delta i (from 1). */
const deltaEnd = (text, count, index) => Math.floor((text.length * index) / count);

// In the page: whether the last few blocks of the streamed answer hold the word.
function answerShows(word) {
  const messages = document.querySelectorAll('section.transcript[data-active] .assistant-message .message');
  const message = messages[messages.length - 1];
  if (message === undefined) return false;
  let element = message.lastElementChild;
  for (let count = 0; element !== null && count < 12; count += 1, element = element.previousElementSibling) {
    if (element.textContent.includes(word)) return true;
  }
  return false;
}

// In the page: whether the last few thousand characters the streamed answer shows hold the
// word, for the check that compares the page's work at the start and end of an answer of
// megabytes. The text is read from the end, one text node after another, so that the
// check's own work, which counts as the page's, does not grow with the answer (a block near
// the end of a long answer may be a group of many blocks).
function answerEndShows(word) {
  const messages = document.querySelectorAll('section.transcript[data-active] .assistant-message .message');
  const message = messages[messages.length - 1];
  if (message === undefined) return false;
  let last = message;
  while (last.lastChild !== null) last = last.lastChild;
  const walker = document.createTreeWalker(message, NodeFilter.SHOW_TEXT);
  walker.currentNode = last;
  let shown = last.nodeType === Node.TEXT_NODE ? last.data : '';
  while (shown.length < 4_096 + word.length && walker.previousNode() !== null) shown = walker.currentNode.data + shown;
  return shown.includes(word);
}

/** Clicks the tab at `position` (from 1) of the strip, brought to its middle, clear of the pinned New-session tab. */
async function clickTab(page, position) {
  const box = await page.evaluate((at) => {
    const button = document.querySelector(`.tab-list > .tab:nth-child(${at}) .tab-button`);
    button.scrollIntoView({ block: 'nearest', inline: 'center', behavior: 'instant' });
    const { x, y, width, height } = button.getBoundingClientRect();
    return { x: x + width / 2, y: y + height / 2 };
  }, position);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await page.cdp('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  }
}

// In the page: whether the streamed answer holds the word anywhere.
function answerHolds(word) {
  const messages = document.querySelectorAll('section.transcript[data-active] .assistant-message .message');
  return messages[messages.length - 1]?.textContent.includes(word) ?? false;
}

// In the page: whether its last answer shows more than `past` stamped deltas (<sequence>@<time>;).
function stampsPast(past) {
  const messages = document.querySelectorAll('section.transcript[data-active] .assistant-message');
  const text = messages[messages.length - 1]?.textContent ?? '';
  return /^\d+@\d+;/.test(text) && text.split(';').length - 1 > past;
}

// Runs in the page before its scripts: the most text, in characters, that one delivery of
// changes to the page added (one drawing's), as `window.__mostTextAdded`.
function watchTextAdded() {
  window.__mostTextAdded = 0;
  const textIn = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.length;
    let sum = 0;
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) sum += walker.currentNode.length;
    return sum;
  };
  new MutationObserver((records) => {
    let added = 0;
    for (const record of records) {
      if (record.type === 'characterData') added += record.target.length;
      else for (const node of record.addedNodes) added += textIn(node);
    }
    window.__mostTextAdded = Math.max(window.__mostTextAdded, added);
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

// In the page: resolves once the window has kept its scroll offset for a quarter of a second's
// frames, and fails when it never does within 600 frames, so that a page that keeps moving is
// reported rather than waited on.
function scrollSettles() {
  return new Promise((resolve, reject) => {
    let last = window.scrollY;
    let still = 0;
    let frames = 0;
    requestAnimationFrame(function step() {
      still = window.scrollY === last ? still + 1 : 0;
      last = window.scrollY;
      frames += 1;
      if (still >= 15) resolve(last);
      else if (frames >= 600) reject(new Error(`the window never stood still: at ${last} after ${frames} frames`));
      else requestAnimationFrame(step);
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const KEY_CODES = { ArrowUp: 38, ArrowDown: 40, PageUp: 33, PageDown: 34, Home: 36, End: 35 };

/** Presses and releases a key as the keyboard does, with nothing focused but the page. */
async function pressKey(page, key) {
  const code = KEY_CODES[key];
  await page.cdp('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
  await page.cdp('Input.dispatchKeyEvent', { type: 'keyUp', key, code: key, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code });
}

/** The window's offset and end, whether the page follows the tail, and whether it offers to scroll to the bottom. */
function scrollState(page) {
  return page.evaluate(() => ({
    y: Math.round(window.scrollY),
    bottom: Math.round(document.documentElement.scrollHeight - window.innerHeight),
    following: document.querySelector('.app-shell').getAttribute('data-follow-tail'),
    button: document.querySelector('button.scroll-to-bottom') !== null,
  }));
}

// In the page: the length of the last answer's text, or whether it is longer than `length`.
function lastAnswerLength() {
  const answers = document.querySelectorAll('section.transcript[data-active] .assistant-message');
  return answers[answers.length - 1]?.textContent.length ?? 0;
}
function lastAnswerLonger(length) {
  const answers = document.querySelectorAll('section.transcript[data-active] .assistant-message');
  return (answers[answers.length - 1]?.textContent.length ?? 0) > length;
}

// In the page: records the page's own scrolls (window.scrollTo), with when each was made and
// how far it moved the page, and when the next wheel turn was made (its time stamp). A page
// busy with a streaming answer is told of a turn late, maybe after it scrolled itself to its
// end again meanwhile: those scrolls took the text from under the person's eyes.
function watchNextTurn() {
  if (window.__scrolls === undefined) {
    const scrollTo = window.scrollTo.bind(window);
    window.__scrolls = [];
    window.scrollTo = (...args) => {
      const from = window.scrollY;
      scrollTo(...args);
      window.__scrolls.push({ at: performance.now(), by: window.scrollY - from });
      if (window.__scrolls.length > 1_000) window.__scrolls.splice(0, 500);
    };
  }
  window.__turn = null;
  window.addEventListener('wheel', (event) => (window.__turn = { at: event.timeStamp, told: performance.now() }), { once: true, capture: true, passive: true });
}

// In the page: how far the page's own scrolls made since the last wheel turn moved it, taken
// together, and how many were made before the page was told of the turn.
function scrolledSinceTurn() {
  const { at, told } = window.__turn;
  const since = window.__scrolls.filter((scroll) => scroll.at > at);
  return { by: Math.round(since.reduce((sum, scroll) => sum + scroll.by, 0)), beforeTold: since.filter((scroll) => scroll.at < told).length };
}

/** Waits for `characters` more of the last answer to arrive and be drawn; resolves with the scroll state then. */
async function moreTextShown(page, characters, what = 'more text') {
  const shown = await page.evaluate(lastAnswerLength);
  await page.waitFor(lastAnswerLonger, shown + characters, what);
  await settled(page);
  return scrollState(page);
}

/**
 * A session whose agent plays `plays`, one for each prompt: each the options of a stream of
 * text deltas (fake_agent.cpp), where a `text` is written to a file and streamed as the deltas.
 */
export async function streamingSession(binary, scratch, name, plays) {
  const written = plays.map(({ text, ...how }, index) => {
    if (text === undefined) return { text_deltas: how };
    const textFile = path.join(scratch, `${name}-${index}.md`);
    writeFileSync(textFile, text);
    return { text_deltas: { ...how, text_file: textFile } };
  });
  return startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: written }), name });
}

/**
 * A session whose agent answers a first prompt with 100 kB at once and a second with 3 MB
 * that streams at 60 deltas a second after a burst, and a page on it, ready for the prompts.
 * The second answer grows the page by several lines in the frames a gesture's scroll takes,
 * and lasts minutes, longer than a check on a loaded machine.
 */
async function twoAnswerPage(binary, scratch, browser, name) {
  const done = markdownAnswer(100 * 1000);
  const answer = markdownAnswer(3000 * 1000);
  const count = 30_000;
  const burst = 1_000;
  const session = await streamingSession(binary, scratch, name, [{ text: done, count: 20 }, { text: answer, count, burst, per_second: 60 }]);
  const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
  try {
    await page.goto(session.url);
    await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
  } catch (error) {
    await page.close();
    await session.close();
    throw error;
  }
  return { done, answer, count, burst, session, page };
}

export async function runRealServerStreamingChecks({ binary }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-streaming-'));
  const browser = await launchBareChromium();
  try {
    await check('real server: a 1 MiB Markdown answer in 20,000 deltas streams with no task longer than 200 ms, and 21 keys typed meanwhile appear within 1.5 s', async () => {
      const answer = markdownAnswer(1024 * 1024);
      const session = await streamingSession(binary, scratch, 'answer', [{ text: answer, count: 20_000 }]);
      const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
      try {
        await page.goto(session.url);
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
        await page.click('.session-bar .mode-switch');
        await page.waitFor(() => document.activeElement?.getAttribute('aria-label') === 'Prompt');
        await settled(page);
        // The burst is read and drawn in steps that each leave the page free within 200 ms.
        const timer = pageTimer(browser, session.url, 200);
        const keys = 'the page keeps up now';
        let typing;
        const task = await timer.measure(page, async () => {
          await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
          // The keys go once the answer is under way.
          await page.waitFor(() => document.querySelector('section.transcript[data-active] .assistant-message') !== null);
          const started = Date.now();
          for (let index = 0; index < keys.length; index += 1) {
            await pause(started + 30 * index - Date.now());
            await page.cdp('Input.dispatchKeyEvent', { type: 'keyDown', key: keys[index], text: keys[index] });
            await page.cdp('Input.dispatchKeyEvent', { type: 'keyUp', key: keys[index] });
          }
          await page.waitFor((length) => document.querySelector('textarea[aria-label="Prompt"]').value.length === length, keys.length);
          typing = Date.now() - started;
          await page.waitFor(answerShows, lastWord(answer), 'the end of the answer on the page');
        });
        const typed = await page.evaluate(() => document.querySelector('textarea[aria-label="Prompt"]').value);
        assert(typed === keys, `the prompt holds ${JSON.stringify(typed)}`);
        timer.within('streaming the answer', task);
        // The keys' time is taken by the clock, which a busy machine stretches beyond the
        // processor time the page is given: it is scaled by the reference task's time by the
        // clock when that is the longer.
        const typingBound = scaledBound(1500, Math.max(task.reference, task.referenceWall));
        console.log(`     ${keys.length} keys typed 30 ms apart appeared within ${typing} ms; bound ${typingBound.toFixed(0)} ms (reference task ${task.referenceWall.toFixed(0)} ms by the clock)`);
        assert(typing <= typingBound, `the keys took ${typing} ms to appear, more than ${typingBound.toFixed(0)} ms`);
        timer.verdict();
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page.close();
        await session.close();
      }
    });

    await check('real server: 5 MiB of Markdown streamed in batches of 1,000 deltas takes not much longer a batch at its end than at its start', async () => {
      const BATCHES = 21;
      const DELTAS = 1_000 * BATCHES;
      const answer = markdownAnswer(5 * 1024 * 1024);
      const release = path.join(scratch, 'batch-');
      const session = await streamingSession(binary, scratch, 'batches', [{ text: answer, count: DELTAS, batch: 1_000, release }]);
      const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
      try {
        await page.goto(session.url);
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
        await settled(page);
        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
        const walls = [];
        // The page's own work for each batch: the processor time of its main thread from the
        // batch's release until the next one, whatever the server and the machine take.
        const steps = await stepTimes(browser, page, session.url, async () => {
          for (let batch = 1; batch <= BATCHES; batch += 1) {
            const word = lastWord(answer.slice(0, deltaEnd(answer, DELTAS, batch * 1_000)));
            await page.evaluate((name) => console.timeStamp(name), `batch ${batch}`);
            const started = Date.now();
            writeFileSync(`${release}${batch}`, '');
            await page.waitFor(answerEndShows, word, `batch ${batch} on the page`);
            walls.push(Date.now() - started);
          }
          // The last batch ends once it is shown, as the others do, not with the trace.
          await page.evaluate(() => console.timeStamp('shown'));
        });
        assert(steps.length === BATCHES + 1, `the trace holds ${steps.length - 1} batches`);
        const times = steps.slice(0, BATCHES).map((step) => step.cpu);
        // The first batch also brings the page's first drawing of the answer: the quarters
        // are those of the batches after it.
        // Each quarter's median: work that grows with the answer raises every batch of the last
        // quarter, while one collection of garbage or one busy moment of the machine raises one.
        const quarter = (BATCHES - 1) / 4;
        const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
        const first = median(times.slice(1, 1 + quarter));
        const last = median(times.slice(-quarter));
        console.log(`     a batch on the page, in ms of processor time: ${times.map((time) => time.toFixed(0)).join(', ')}`);
        console.log(`     (by the clock: ${walls.join(', ')}); first quarter ${first.toFixed(0)}, last quarter ${last.toFixed(0)}`);
        // Garbage is collected first: what is left is what the page keeps.
        await page.cdp('HeapProfiler.collectGarbage');
        const { usedSize } = await page.cdp('Runtime.getHeapUsage');
        console.log(`     the page's heap once the answer is whole: ${(usedSize / 1024 / 1024).toFixed(0)} MiB`);
        // A frame's work is what the frame's deltas bring: the message knows from its text's
        // growth that the text only grew, and prepares and reads it again only from its last
        // blocks. What is left that grows with the answer (a copy of its text made whole once
        // a frame, lists of its blocks and pieces walked once a frame) is small beside that.
        assert(last <= 1.5 * first, `a batch took ${last.toFixed(0)} ms at the end against ${first.toFixed(0)} ms at the start`);
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page.close();
        await session.close();
      }
    });

    await check('real server: with 30 tabs streaming 20 deltas a second each, a tab switch takes at most 300 ms', async () => {
      const TABS = 30;
      // Each session answers with 200 KiB at once, then streams its next answer at 20 deltas
      // of some 50 characters a second, as answers do.
      const first = markdownAnswer(200 * 1024);
      const next = markdownAnswer(2 * 1024 * 1024);
      const session = await streamingSession(binary, scratch, 'tabs', [
        { text: first, count: 20 },
        { text: next, count: 40_000, per_second: 20 },
      ]);
      let page;
      try {
        const sessionIds = [session.sessionId];
        for (let index = 1; index < TABS; index += 1) {
          const { session_id: id } = await session.rpc.call('create_session', { agent_id: 'claude-code', cwd: session.work });
          sessionIds.push(id);
        }
        for (const [index, id] of sessionIds.entries()) {
          for (const text of [`Answer ${index}.`, 'Go on.']) await session.rpc.call('session.queue_message', { session_id: id, text, images: [] });
        }
        page = await browser.newPage({ width: 1280, height: 800, init: storedTabs, initArg: { sessionIds } });
        await page.goto(session.url);
        await page.waitFor((tabs) => document.querySelectorAll('.tab[data-active="true"]').length === tabs, TABS, 'every tab streaming');
        await page.waitFor(answerHolds, lastWord(next.slice(0, 1_000)), 'the second answer under way');
        const timer = pageTimer(browser, session.url);
        const switches = [];
        // Four tabs shown for the first time, then two shown again.
        for (const position of [2, 3, 4, 5, 1, 2]) {
          let shownAfter;
          // The reference is taken before each switch: a busy machine's load comes and goes.
          const task = await timer.measure(page, async () => {
            const started = Date.now();
            await clickTab(page, position);
            await page.waitFor(
              (at) =>
                document.querySelector(`.tab-list > .tab:nth-child(${at})`)?.getAttribute('data-selected') === 'true' &&
                document.querySelector('main.session-positioning') === null &&
                document.querySelector('section.transcript[data-active] .assistant-message') !== null,
              position,
            );
            shownAfter = Date.now() - started;
          });
          // The time until the tab shows is taken by the clock, which a busy machine stretches
          // beyond the processor time the page is given: its bound is scaled by the reference
          // task's time by the clock when that is the longer.
          switches.push({ position, shownAfter, bound: scaledBound(300, Math.max(task.reference, task.referenceWall)), ...task });
        }
        // The median of each switch's time against its own bound.
        const shares = switches.map((entry) => entry.shownAfter / entry.bound).sort((a, b) => a - b);
        const median = shares[shares.length >> 1];
        console.log(
          `     tabs shown after (ms): ${switches.map((entry) => `${entry.shownAfter} (bound ${entry.bound.toFixed(0)})`).join(', ')}; ` +
            `the median switch took ${(100 * median).toFixed(0)}% of its bound`,
        );
        for (const entry of switches) timer.within(`switching to tab ${entry.position}`, entry);
        assert(median <= 1, `a tab switch took ${(100 * median).toFixed(0)}% of its bound (the median; 300 ms on the reference machine)`);
        timer.verdict();
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page?.close();
        await session.close();
      }
    });

    await check('real server: a page that takes a whole document of 60 MB again stays within 1 s a task, and the deltas after it come in order', async () => {
      const MESSAGES = 12;
      // Twelve answers of 5 MB, then an answer that streams stamped deltas 50 a second.
      const plays = [{ text: markdownAnswer(5 * 1000 * 1000), count: 100, blocks: MESSAGES }, { count: 100_000, per_second: 50 }];
      const session = await streamingSession(binary, scratch, 'document', plays);
      let page;
      try {
        for (const text of ['Write it twelve times.', 'Then count.']) {
          await session.rpc.call('session.queue_message', { session_id: session.sessionId, text, images: [] });
        }
        // The page comes once the twelve answers are whole, and takes them in one document.
        const stamped = (operation) => operation.op === 'append' && /^\d+@/.test(String(operation.value));
        await seen(() => patchOperations(session.rpc.notifications).some(stamped), 'the stamped answer');
        page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
        await page.cdp('Page.addScriptToEvaluateOnNewDocument', { source: `(${watchSocketClose})()` });
        await page.cdp('Page.addScriptToEvaluateOnNewDocument', { source: `(${watchTextAdded})()` });
        const timer = pageTimer(browser, session.url, 1000);
        const opened = await timer.measure(page, async () => {
          await page.goto(session.url);
          await page.waitFor(stampsPast, 0, 'the stamped answer on the page');
        });
        // Every answer away from the view stands as its whole text, hidden, for the browser's
        // search, though not all of it went on the page in the drawing that opened it.
        await page.waitFor(
          (count) => {
            const standIns = [...document.querySelectorAll('section.transcript[data-active] article[data-drawn-near] .message > .far-text')];
            return standIns.length >= count && standIns.every((far) => (far.firstChild?.nodeType === Node.TEXT_NODE ? far.firstChild.length : 0) >= 5_000_000);
          },
          MESSAGES - 2,
          'the hidden text of every answer away from the view',
        );
        const stamps = () =>
          page.evaluate(() => {
            const messages = document.querySelectorAll('section.transcript[data-active] .assistant-message');
            return [...messages[messages.length - 1].textContent.matchAll(/(\d+)@\d+;/g)].map((match) => Number(match[1]));
          });
        const cutAt = (await stamps()).length;
        const taken = await timer.measure(page, async () => {
          await page.evaluate(() => window.__sockets.at(-1).close());
          await page.waitFor(() => window.__sockets.length === 2 && window.__sockets[1].readyState === 1, undefined, 'a new socket');
          await page.waitFor((count) => document.querySelectorAll('section.transcript[data-active] .assistant-message').length === count, MESSAGES + 1);
          await page.waitFor(stampsPast, cutAt + 25, 'the stamps going on after the document');
        });
        const big = await page.evaluate(() => [...document.querySelectorAll('section.transcript[data-active] .assistant-message')].length);
        assert(big === MESSAGES + 1, `${big} answers on the page`);
        // What one drawing puts on the page is a few megabytes at most: 60 MB of hidden text
        // copied into the page in the drawing that opened it froze the page for seconds.
        const mostAdded = await page.evaluate(() => window.__mostTextAdded);
        console.log(`     the most text one drawing added to the page: ${(mostAdded / 1e6).toFixed(1)} MB`);
        const shown = await stamps();
        const wrong = shown.findIndex((stamp, index) => stamp !== index);
        assert(wrong < 0, `the stamps run ${shown.slice(Math.max(0, wrong - 3), wrong + 3).join(', ')} around delta ${wrong}`);
        timer.within('opening the page on the document', opened);
        timer.within('taking the document again after the socket dropped', taken);
        assert(mostAdded <= 16_000_000, `one drawing added ${(mostAdded / 1e6).toFixed(1)} MB of text to the page`);
        timer.verdict();
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page?.close();
        await session.close();
      }
    });

    await check('real server: Home and PageUp while an answer streams leave the tail, reach where they go in one press, and keep the reader there', async () => {
      const answer = markdownAnswer(600 * 1000);
      const count = 6_000;
      const burst = 1_500;
      const session = await streamingSession(binary, scratch, 'keys', [{ text: answer, count, burst, per_second: 20 }]);
      const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
      try {
        await page.goto(session.url);
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null);
        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
        const words = (delta) => lastWord(answer.slice(0, deltaEnd(answer, count, delta)));
        await page.waitFor(answerHolds, words(burst + 5), 'the long start of the answer');
        const state = () => scrollState(page);
        const press = (key) => pressKey(page, key);
        const moreText = () => moreTextShown(page, 500);
        const start = await state();
        assert(start.following === 'true' && start.bottom - start.y < 2 && start.bottom > 20 * 800, `before the keys: ${JSON.stringify(start)}`);

        await press('Home');
        await page.evaluate(scrollSettles);
        const home = await state();
        assert(home.y === 0 && home.following === 'false' && home.button, `after one Home: ${JSON.stringify(home)}`);
        const afterHome = await moreText();
        assert(afterHome.y === 0 && afterHome.following === 'false', `after more text: ${JSON.stringify(afterHome)}`);

        // Following the tail, the page moves with every delta: End is done once it follows again.
        await press('End');
        await page.waitFor(() => document.querySelector('.app-shell').getAttribute('data-follow-tail') === 'true', undefined, 'following after End');
        const end = await moreText();
        assert(end.following === 'true', `after End and more text: ${JSON.stringify(end)}`);
        // The page grows with each frame that brings text and is scrolled to its end once a
        // frame: a look between the two may find it short of the end, the next one not.
        await page.waitFor(() => {
          const root = document.documentElement;
          return root.scrollHeight - window.innerHeight - window.scrollY < 2;
        }, undefined, 'the end in view after End');

        await press('PageUp');
        await page.evaluate(scrollSettles);
        const up = await state();
        assert(up.following === 'false' && up.button && up.bottom - up.y > 400, `after one PageUp: ${JSON.stringify(up)}`);
        const afterUp = await moreText();
        assert(afterUp.y === up.y && afterUp.following === 'false', `after PageUp and more text: ${JSON.stringify(afterUp)} (was ${JSON.stringify(up)})`);
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page.close();
        await session.close();
      }
    });

    await check('real server: each scroll key ends or keeps following by where its scroll lands, at rest and while an answer streams', async () => {
      const { done, answer, count, burst, session, page } = await twoAnswerPage(binary, scratch, browser, 'every-key');
      try {
        const atEnd = (state) => state.bottom - state.y < 2 && state.following === 'true' && !state.button;
        const left = (state) => state.following === 'false' && state.button;

        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write a little.', images: [] });
        await page.waitFor(answerHolds, lastWord(done), 'the whole first answer');
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null, undefined, 'the turn\'s end');
        // At rest each key starts where the one before it left the page: a key that scrolls
        // down follows again only when its scroll reaches the end.
        const atRest = [
          ['Home', (state) => left(state) && state.y === 0],
          ['End', atEnd],
          ['PageUp', (state) => left(state) && state.bottom - state.y > 400],
          ['PageDown', atEnd],
          ['ArrowUp', (state) => left(state) && state.bottom - state.y >= 30 && state.bottom - state.y < 100],
          ['ArrowDown', atEnd],
          ['ArrowUp', left],
          ['ArrowUp', (state) => left(state) && state.bottom - state.y >= 60],
          ['ArrowDown', (state) => left(state) && state.bottom - state.y >= 30],
          ['ArrowDown', atEnd],
        ];
        for (const [index, [key, holds]] of atRest.entries()) {
          await pressKey(page, key);
          await page.evaluate(scrollSettles);
          const state = await scrollState(page);
          assert(holds(state), `at rest, after key ${index + 1} (${key}): ${JSON.stringify(state)}`);
        }

        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
        await page.waitFor(answerHolds, lastWord(answer.slice(0, deltaEnd(answer, count, burst + 5))), 'the long start of the second answer');
        const toTail = async () => {
          await pressKey(page, 'End');
          await page.waitFor(
            () =>
              document.querySelector('.app-shell').getAttribute('data-follow-tail') === 'true' &&
              document.documentElement.scrollHeight - window.innerHeight - window.scrollY < 2,
            undefined,
            'the tail in view',
          );
        };
        // A key that scrolls up leaves the tail, and the text that comes after it leaves the reader where the key took them.
        for (const key of ['ArrowUp', 'PageUp', 'Home']) {
          await toTail();
          await pressKey(page, key);
          await page.evaluate(scrollSettles);
          const pressed = await scrollState(page);
          assert(left(pressed) && pressed.bottom - pressed.y >= 40, `while text streams, after ${key}: ${JSON.stringify(pressed)}`);
          const later = await moreTextShown(page, 3000, `more text after ${key}`);
          // The browser keeps what is read in place as blocks in view are redrawn, which may
          // move the window by a line or so; a press undone would carry it to the end.
          assert(Math.abs(later.y - pressed.y) < 100 && left(later), `after ${key} and more text: ${JSON.stringify(later)} (was ${JSON.stringify(pressed)})`);
        }
        // A key that scrolls down from the tail lands at the end or past it: the page follows on.
        for (const key of ['ArrowDown', 'PageDown', 'End']) {
          await toTail();
          await pressKey(page, key);
          const later = await moreTextShown(page, 3000, `more text after ${key}`);
          assert(later.following === 'true' && !later.button, `while text streams, after ${key} and more text: ${JSON.stringify(later)}`);
          await page.waitFor(
            () => document.documentElement.scrollHeight - window.innerHeight - window.scrollY < 2,
            undefined,
            `the end in view after ${key}`,
          );
        }
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page.close();
        await session.close();
      }
    });

    await check('real server: a wheel turn up while an answer streams stops following at once, also when frames are slow, and reading up with the wheel moves the text by the wheel alone', async () => {
      const { done, answer, count, burst, session, page } = await twoAnswerPage(binary, scratch, browser, 'wheel');
      try {
        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write a little.', images: [] });
        await page.waitFor(answerHolds, lastWord(done), 'the whole first answer');
        await page.waitFor(() => document.querySelector('.session-bar .mode-switch:not([disabled])') !== null, undefined, 'the turn\'s end');
        await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
        await page.waitFor(answerHolds, lastWord(answer.slice(0, deltaEnd(answer, count, burst + 5))), 'the long start of the second answer');
        const wheel = (deltaY) => page.cdp('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 640, y: 400, deltaX: 0, deltaY });
        // Frames six times slower: a wheel turn's scroll then mostly lands in the frame after the turn.
        await page.cdp('Emulation.setCPUThrottlingRate', { rate: 6 });
        for (let trial = 1; trial <= 3; trial += 1) {
          await page.evaluate(() => document.querySelector('button.scroll-to-bottom')?.click());
          await page.waitFor(
            () => document.querySelector('.app-shell').getAttribute('data-follow-tail') === 'true' && document.documentElement.scrollHeight - window.innerHeight - window.scrollY < 2,
            undefined,
            'the tail in view',
          );
          await settled(page);
          await page.evaluate(watchNextTurn);
          await wheel(-100);
          const later = await moreTextShown(page, 2000, `more text after wheel turn ${trial}`);
          const scrolled = await page.evaluate(scrolledSinceTurn);
          assert(later.following === 'false' && later.button && later.bottom - later.y >= 50, `after wheel turn ${trial} and more text: ${JSON.stringify(later)}`);
          // The view stays where the wheel left it: whatever the page scrolled itself after
          // the turn, not knowing of it yet, it has taken back.
          assert(
            Math.abs(scrolled.by) <= 1,
            `wheel turn ${trial}: the page's own scrolls since the turn moved it by ${scrolled.by} px (${scrolled.beforeTold} of them made before it was told of the turn)`,
          );
        }
        await page.cdp('Emulation.setCPUThrottlingRate', { rate: 1 });
        // Reading up while the answer streams below: the text under the pointer follows the
        // wheel, frame after frame, and stands 200 pixels lower after each step.
        for (let step = 1; step <= 6; step += 1) {
          await page.evaluate(() => {
            const range = document.caretRangeFromPoint(640, 400);
            const node = range?.startContainer;
            const read = node?.nodeType === Node.TEXT_NODE ? node.parentElement : node;
            const from = read.getBoundingClientRect().top;
            window.__reading = { tops: [] };
            requestAnimationFrame(function watch() {
              window.__reading.tops.push(read.isConnected ? read.getBoundingClientRect().top - from : null);
              if (window.__reading.tops.length < 40) requestAnimationFrame(watch);
            });
          });
          await wheel(-200);
          await page.evaluate(scrollSettles);
          await page.waitFor(() => window.__reading.tops.length >= 40, undefined, 'the frames after the step');
          const tops = (await page.evaluate(() => window.__reading.tops)).filter((top) => top !== null);
          const back = Math.max(0, ...tops.slice(1).map((top, index) => tops[index] - top));
          assert(back <= 2 && Math.abs(tops.at(-1) - 200) <= 2, `reading step ${step}: the text stood ${tops.map((top) => Math.round(top)).join(', ')} pixels from where it was`);
        }
        const state = await scrollState(page);
        assert(state.following === 'false', `after reading: ${JSON.stringify(state)}`);
        assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
      } finally {
        await page.close();
        await session.close();
      }
    });
  } finally {
    await browser.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerStreamingChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
