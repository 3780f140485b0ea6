// Tool cards through the real server, with the fake agent as Claude Code: the page's work for a
// frame in which an answer grows does not grow with the tool cards it already shows. The work is
// counted, not timed: the document-wide lookups and the layout reads the page makes.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBareChromium } from './bare_chromium.mjs';
import { assert, check, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, startRealSession, storedTab } from './real_server_session.mjs';
import { markdownAnswer } from './real_server_streaming.mjs';

// Runs in the page before its scripts: counts every lookup in the whole document and every read
// of the layout, and keeps the uncounted originals for the check's own use.
function countPageWork() {
  const counts = { lookups: 0, reads: 0 };
  const own = {};
  window.__work = counts;
  window.__own = own;
  window.__answerLength = () => {
    const answers = own.querySelectorAll('section.transcript[data-active] .assistant-message[data-type="text"]');
    return answers[answers.length - 1]?.textContent.length ?? 0;
  };
  for (const name of ['querySelector', 'querySelectorAll', 'getElementsByClassName', 'getElementsByTagName']) {
    const original = Document.prototype[name];
    own[name] = (...args) => original.apply(document, args);
    Document.prototype[name] = function (...args) {
      counts.lookups += 1;
      return original.apply(this, args);
    };
  }
  const countGetter = (prototype, name) => {
    const descriptor = Object.getOwnPropertyDescriptor(prototype, name);
    Object.defineProperty(prototype, name, {
      ...descriptor,
      get() {
        counts.reads += 1;
        return descriptor.get.call(this);
      },
    });
  };
  for (const name of ['offsetHeight', 'offsetWidth', 'offsetTop']) countGetter(HTMLElement.prototype, name);
  for (const name of ['scrollHeight', 'clientHeight', 'clientWidth']) countGetter(Element.prototype, name);
  const boundingRect = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function () {
    counts.reads += 1;
    return boundingRect.call(this);
  };
  const computedStyle = window.getComputedStyle;
  window.getComputedStyle = function (...args) {
    counts.reads += 1;
    return computedStyle.apply(this, args);
  };
}

// In the page: the work counted over the next `wanted` frames in which the streamed answer grew
// (at most 3,000 frames in all), with the frames it took.
function workWhileGrowing(wanted) {
  const answerLength = window.__answerLength;
  const start = { ...window.__work };
  let last = answerLength();
  let grown = 0;
  let frames = 0;
  return new Promise((resolve) => {
    requestAnimationFrame(function tick() {
      frames += 1;
      const length = answerLength();
      if (length !== last) grown += 1;
      last = length;
      if (grown >= wanted || frames >= 3_000) {
        resolve({ grown, frames, lookups: window.__work.lookups - start.lookups, reads: window.__work.reads - start.reads });
      } else {
        requestAnimationFrame(tick);
      }
    });
  });
}

// A command and its result, as Claude Code writes them into the conversation.
function commandRecords(index) {
  const id = `toolu_history_${index}`;
  return [
    {
      type: 'assistant',
      uuid: `history-call-${index}`,
      message: { id: `msg-history-${index}`, role: 'assistant', content: [{ type: 'tool_use', id, name: 'Bash', input: { command: `npm test -- --grep "case ${index}"` } }] },
    },
    { type: 'user', uuid: `history-result-${index}`, message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: id, content: [{ type: 'text', text: `PASS case ${index}` }] }] } },
  ];
}

/**
 * Opens a session whose history holds `cards` finished commands, asks for an answer that
 * streams at a steady pace and counts the page's work while it grows.
 */
async function workPerGrownFrame({ binary, browser, scratch, cards }) {
  const answer = path.join(scratch, `answer-${cards}.md`);
  writeFileSync(answer, markdownAnswer(60 * 1024));
  const [handshake, serve] = claudeScenario([], { prompt_plays: [{ text_deltas: { text_file: answer, count: 1_500, per_second: 30 } }] });
  const history = Array.from({ length: cards }, (_, index) => commandRecords(index).map((record) => ({ send_in_conversation: record }))).flat();
  const session = await startRealSession({ binary, scenario: [handshake, ...history, serve], name: `cards-${cards}` });
  const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: session.sessionId } });
  try {
    await page.cdp('Page.addScriptToEvaluateOnNewDocument', { source: `(${countPageWork})()` });
    await page.goto(session.url);
    await page.waitFor((count) => window.__own.querySelectorAll('section.transcript[data-active] .tool-card').length === count, cards, `${cards} tool cards`);
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Write it all down.', images: [] });
    await page.waitFor(() => window.__answerLength() > 2_000, undefined, 'the answer under way');
    const work = await page.evaluate(workWhileGrowing, 60);
    assert(work.grown >= 60, `the answer grew in only ${work.grown} of ${work.frames} frames`);
    assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
    return { cards, lookups: work.lookups / work.grown, reads: work.reads / work.grown };
  } finally {
    await page.close();
    await session.close();
  }
}

export async function runRealServerToolCardChecks({ binary }) {
  const scratch = mkdtempSync(path.join(tmpdir(), 'tidewharf-tool-cards-'));
  const browser = await launchBareChromium();
  try {
    await check('real server: a frame in which an answer grows looks up and lays out no more with 90 tool cards above it than with 10', async () => {
      const few = await workPerGrownFrame({ binary, browser, scratch, cards: 10 });
      const many = await workPerGrownFrame({ binary, browser, scratch, cards: 90 });
      const show = ({ cards, lookups, reads }) => `${cards} cards: ${lookups.toFixed(1)} lookups and ${reads.toFixed(1)} layout reads a frame`;
      console.log(`     ${show(few)}; ${show(many)}`);
      // A frame's own work may vary by a few reads with what its text brings; work done once per
      // card would add 80 times itself.
      assert(many.lookups <= few.lookups + 2, `document-wide lookups grew with the cards: ${show(few)}, ${show(many)}`);
      assert(many.reads <= few.reads * 1.25 + 4, `layout reads grew with the cards: ${show(few)}, ${show(many)}`);
    });
  } finally {
    await browser.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await runAlone(import.meta.url, () => runRealServerToolCardChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
