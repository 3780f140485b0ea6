// Texts and lists of the sizes that people's real work brings, through a fake server that
// speaks the real protocol: a pasted log, a long answer, a text on one line, a diff of ten
// thousand lines waiting for approval, ten thousand saved conversations, a thread of a
// thousand messages; and Markdown that the parser cannot take as it is: blocks nested
// thousands deep, blocks past the longest drawn as Markdown. The page draws each without
// freezing: its longest task stays within about 300 ms of processor time (long_tasks.mjs
// tells how the bound is set). A conversation read through keeps alive only about what its
// document holds, and a page whose Markdown worker dies goes on with a new one.
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { launchBareChromium } from './bare_chromium.mjs';
import { assert, check, runAlone } from './check_runner.mjs';
import { findInPage, findStays } from './find_in_page.mjs';
import { longestTask, pageTimer, settled } from './long_tasks.mjs';
import { storedTab } from './real_server_session.mjs';
import { markdownAnswer } from './real_server_streaming.mjs';

const SESSION = 'claude-code/sizes';
const THREAD = 'claude-code/thousand';
const READ_THROUGH = 'claude-code/read-through';
const FOUND = 'claude-code/found';
const M = '/threads/main/messages';

const logLine = (index) =>
  `2024-05-01T12:${String(Math.floor(index / 60) % 60).padStart(2, '0')}:${String(index % 60).padStart(2, '0')}.123Z INFO  worker-${index % 8} request ${index} done in ${index % 97} ms`;
// 20,000 lines of about 80 characters and no blank line: 1.6 MB.
const LOG = Array.from({ length: 20_000 }, (_, index) => logLine(index)).join('\n');

// 20,000 lines of an answer: headings, paragraphs, lists and code.
function longAnswer() {
  const lines = [];
  for (let section = 0; lines.length < 20_000; section += 1) {
    lines.push(`## Step ${section}`, '', `The **module ${section}** reads its input and \`writes\` the result.`, 'It keeps every value it was given.', '');
    for (let item = 0; item < 5; item += 1) lines.push(`- item ${item} of step ${section}`);
    lines.push('', '```ts', `export function step${section}(value: number): number {`, `  return value * ${section};`, '}', '```', '');
  }
  return lines.slice(0, 20_000).join('\n');
}
const ANSWER = longAnswer();
// A list of 3,000 items and a table of 3,000 rows, each far longer than one block parsed at once.
const listItem = (index) => `item ${index}: the **module ${index}** keeps \`value ${index}\``;
const LONG_LIST = Array.from({ length: 3_000 }, (_, index) => `${index + 1}. ${listItem(index)}`).join('\n');
const tableCell = (index) => `module ${index} is ready`;
const LONG_TABLE = ['| step | state | value |', '| ---: | :--- | :---: |', ...Array.from({ length: 3_000 }, (_, index) => `| ${index} | **${tableCell(index)}** | \`${index}\` |`)].join('\n');
// 5 MB without a line break.
const ONE_LINE = Array.from({ length: 500_000 }, (_, index) => `word${index % 1000}`).join(' ').padEnd(5_000_000, ' x');

// Blocks nested thousands deep, which the parser took minutes over or overflowed its stack
// on, each between headings, bold text and lists.
const DEEP_BLOCKS = [
  `Intro.${'*aaaaaaaaaaaaa '.repeat(4_000)}x${'*'.repeat(4_000)} more text.`,
  `${'**'.repeat(3_000)}x${'**'.repeat(3_000)}`,
  `${'> '.repeat(15_000)}quoted`,
  `${'- '.repeat(15_000)}x`,
];
const DEEP_ANSWER = DEEP_BLOCKS.map((block, index) => `## Block ${index}\n\n${block}\n\n## After block ${index}\n\nSome **bold ${index}** words.\n\n- item ${index}`).join('\n\n');
// Blocks past the longest drawn as Markdown that a blank line does not end (HTML and a
// display formula, blank lines inside), each followed by Markdown: their own lines end them.
const logLines = Array.from({ length: 25_000 }, (_, index) => `log line ${index} *with* marks and <b>tags</b>`).join('\n');
const afterLongest = (name) => `## After the ${name}\n\nSome **${name}** text.\n\n- ${name} item\n- last ${name} item`;
const LONGEST_ANSWER = [
  `<pre>\n${logLines}\n\n${logLines.slice(0, 1_000)}\n</pre>`,
  afterLongest('HTML'),
  `$$\n${logLines}\n\n${logLines.slice(0, 1_000)}\n$$`,
  afterLongest('formula'),
].join('\n\n');

// What a message draws, once each of its pieces was brought near the view: the notes of the
// blocks drawn as their text for want of a parse, how many are drawn so for their length,
// and the headings, bold text and list items drawn as Markdown outside them.
function messageFacts(id) {
  const message = document.querySelector(`[data-message-id="${id}"]`);
  const outside = (selector) => [...message.querySelectorAll(selector)].filter((element) => element.closest('.code-block') === null).map((element) => element.textContent);
  return {
    unread: [...message.querySelectorAll('.markdown-unread .markdown-note')].map((note) => note.textContent),
    longest: message.querySelectorAll('.markdown-longest').length,
    headings: outside('h2'),
    bold: outside('strong'),
    items: outside('li'),
  };
}

// Brings each piece of a message near the view in turn, until all are drawn.
async function drawnThrough(page, id) {
  for (let turn = 0; turn < 200; turn += 1) {
    const left = await page.evaluate((id) => {
      const pending = document.querySelector(`[data-message-id="${id}"] :is(.markdown-pending, .far-text)`);
      pending?.scrollIntoView({ block: 'center' });
      return pending !== null;
    }, id);
    if (!left) return;
    await settled(page);
  }
  throw new Error(`message ${id} was not drawn through`);
}

// Runs in the page before its scripts: the tab stored, and the page's first Markdown worker
// ended as soon as it is made, as a worker that dies is (it answers nothing, and says nothing).
function firstMarkdownWorkerEnds({ sessionId }) {
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionId }, tabs: [{ session_id: sessionId }] }));
  const NativeWorker = window.Worker;
  window.markdownWorkers = 0;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      if (!String(args[0]).includes('markdown_worker')) return;
      window.markdownWorkers += 1;
      if (window.markdownWorkers === 1) this.terminate();
    }
  };
}

// A file of 10,000 new lines, as a patch (within the server's 512 KiB bound on file texts).
const DIFF_LINES = 10_000;
const BIG_PATCH = [
  '--- /dev/null',
  '+++ b/src/generated.ts',
  `@@ -0,0 +1,${DIFF_LINES} @@`,
  ...Array.from({ length: DIFF_LINES }, (_, index) => `+export const value${index} = ${index};`),
].join('\n');

const SAVED = 10_000;
const TOPICS = ['parser', 'migration', 'renderer', 'scheduler', 'database', 'tests', 'release'];
const savedSessions = () =>
  Array.from({ length: SAVED }, (_, index) => ({
    session_id: `claude-code/saved-${index}`,
    title: `Work on the ${TOPICS[index % TOPICS.length]} of module ${index}`,
    cwd: `/work/project-${index % 40}`,
    updated_at: 1_700_000_000_000 - index * 60_000,
    open: false,
    can_delete: true,
  }));


const text = (id, role, body) => ({ id, role, type: 'text', text: body, images: [] });

// A word found nowhere but in answer `index` of the searched conversation.
const needle = (index) => `needle${index}x`;
// The answers the searches look in, by their place among 40: the 13th from the end, one
// longer than the page reads in one task, and one with a paragraph longer than the page
// parses (a worker parses it). Each holds its word a third of the way in.
const SEARCHED = [
  { name: 'the 13th of 40 long answers from the end', index: 27, bytes: 10_000 },
  { name: 'an answer of 30 KB, read in slices', index: 20, bytes: 30_000 },
  { name: 'a paragraph of 20,000 characters, parsed in a worker', index: 10, bytes: 8_000, paragraph: 20_000 },
];
function searchedAnswer(index) {
  const searched = SEARCHED.find((entry) => entry.index === index);
  const answer = markdownAnswer(searched?.bytes ?? 6_000 + ((index * 7_919) % 8_000));
  const cut = answer.indexOf('\n\n', Math.floor(answer.length / 3));
  const words = Array.from({ length: Math.ceil((searched?.paragraph ?? 0) / 10) }, (_, word) => `filler${word % 97}`);
  words.splice(words.length >> 1, 0, needle(index));
  const paragraph = searched?.paragraph === undefined ? `The word ${needle(index)} stands here.` : words.join(' ');
  return `${answer.slice(0, cut)}\n\n${paragraph}\n\n${answer.slice(cut + 2)}`;
}
const present = (selector) => document.querySelector(selector) !== null;
const absent = (selector) => document.querySelector(selector) === null;

export async function runFakeServerSizeChecks() {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const fixture = fixtureSession();
  // An ordinary turn to start from, so that the page has drawn Markdown, code and a diff before.
  const start = {
    ...fixture,
    id: SESSION,
    agent: 'claude-code',
    queue: [],
    threads: { main: { ...fixture.threads.main, is_thinking: false, messages: fixture.threads.main.messages.slice(0, 3) } },
  };
  const thousand = {
    ...start,
    id: THREAD,
    threads: { main: { ...start.threads.main, messages: Array.from({ length: 1000 }, (_, index) => text(`t${index}`, index % 2 ? 'assistant' : 'user', `Message ${index}: a short line.`)) } },
  };
  // 8 answers of 6 to 14 KB of Markdown, each after a short prompt: each is drawn only near the view.
  const answers = Array.from({ length: 8 }, (_, index) => text(`a${index}`, 'assistant', markdownAnswer(6_000 + ((index * 7_919) % 8_000))));
  const readThrough = { ...start, id: READ_THROUGH, threads: { main: { ...start.threads.main, messages: answers.flatMap((answer, index) => [text(`p${index}`, 'user', `Step ${index}: go on.`), answer]) } } };
  const searched = { ...start, id: FOUND, threads: { main: { ...start.threads.main, messages: Array.from({ length: 40 }, (_, index) => [text(`p${index}`, 'user', `Step ${index}: go on.`), text(`a${index}`, 'assistant', searchedAnswer(index))]).flat() } } };
  const clientDir = await buildClient();
  const server = await startFakeServer({
    clientDir,
    sessions: { [SESSION]: start, [THREAD]: thousand, [READ_THROUGH]: readThrough, [FOUND]: searched },
    onRequest: (frame) => (frame.method === 'get_sessions' ? { result: { sessions: savedSessions(), errors: [] } } : undefined),
  });
  const browser = await launchBareChromium();
  try {
    const page = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: SESSION } });
    await page.goto(server.url);
    await page.waitFor(present, '[data-message-id="m3"]');
    await settled(page);
    const timer = pageTimer(browser, server.url);
    const measure = (operation) => timer.measure(page, operation);
    const rowsOfTranscript = () => page.evaluate(() => document.querySelector('section.transcript[data-active]').childElementCount);
    const startRows = await rowsOfTranscript();

    // Each text arrives in one patch and is taken away again once checked.
    const texts = [
      {
        name: 'a 1.6 MB log pasted as a user message (20,000 lines, no blank line)',
        add: [{ op: 'add', path: `${M}/-`, value: text('log', 'user', LOG) }],
        shown: '[data-message-id="log"]',
        holds: logLine(19_999),
      },
      {
        name: 'a 20,000-line assistant answer in Markdown',
        add: [{ op: 'add', path: `${M}/-`, value: text('answer', 'assistant', ANSWER) }],
        shown: '[data-message-id="answer"] h2',
        holds: ANSWER.slice(ANSWER.lastIndexOf('- item') + 2),
      },
      {
        name: 'a list of 3,000 items, drawn as one list',
        add: [{ op: 'add', path: `${M}/-`, value: text('list', 'assistant', LONG_LIST) }],
        shown: '[data-message-id="list"] ol > li strong',
        drawn: ['[data-message-id="list"] ol:only-of-type > li:last-child', listItem(2_999).replaceAll('**', '').replaceAll('`', '')],
      },
      {
        name: 'a table of 3,000 rows, drawn as one table',
        add: [{ op: 'add', path: `${M}/-`, value: text('table', 'assistant', LONG_TABLE) }],
        shown: '[data-message-id="table"] table tbody tr strong',
        drawn: ['[data-message-id="table"] table:only-of-type > tbody > tr:last-child > td:nth-child(2)', tableCell(2_999)],
      },
      {
        name: 'a 5 MB text on one line',
        add: [{ op: 'add', path: `${M}/-`, value: text('line', 'assistant', ONE_LINE) }],
        shown: '[data-message-id="line"]',
        holds: ONE_LINE.slice(-60),
      },
      {
        name: 'a queued entry of 1.6 MB',
        add: [{ op: 'add', path: '/queue/-', value: { id: 'q-log', role: 'user', type: 'text', text: LOG, images: [], sent: false } }],
        shown: '.queued-message',
        holds: logLine(19_999),
      },
      {
        name: 'a title of 5 MB',
        add: [{ op: 'replace', path: '/title', value: ONE_LINE }],
        shown: '.tab-button[title^="word0 word1 word2"]',
      },
      {
        name: 'an approval with a reason of 5 MB and a command of 1.6 MB',
        add: [{ op: 'add', path: `${M}/-`, value: { ...fixture.threads.main.messages[2], id: 'ask', needs_approval: true, completed: false, output: null, reason: ONE_LINE, command: LOG } }],
        shown: '[data-message-id="ask"] .allow-action',
        holds: ONE_LINE.slice(-60),
      },
      {
        name: 'a thread error of 5 MB',
        add: [{ op: 'replace', path: '/threads/main/error', value: ONE_LINE }],
        shown: '.transcript-status[data-error]',
        holds: ONE_LINE.slice(-60),
      },
      {
        name: 'an answer of four blocks nested thousands deep, with headings, bold text and lists around them',
        add: [{ op: 'add', path: `${M}/-`, value: text('deep', 'assistant', DEEP_ANSWER) }],
        shown: '[data-message-id="deep"] .markdown-unread',
        holds: 'item 3',
        facts: [
          'deep',
          {
            unread: DEEP_BLOCKS.map(() => 'This block nests more than 32 levels deep, so its text is shown as it was written.'),
            longest: 0,
            headings: DEEP_BLOCKS.flatMap((_, index) => [`Block ${index}`, `After block ${index}`]),
            bold: DEEP_BLOCKS.map((_, index) => `bold ${index}`),
            items: DEEP_BLOCKS.map((_, index) => `item ${index}`),
          },
        ],
      },
      {
        name: 'an HTML block and a display formula of 1.1 MB each, blank lines inside, each followed by a heading, bold text and a list',
        add: [{ op: 'add', path: `${M}/-`, value: text('longest', 'assistant', LONGEST_ANSWER) }],
        shown: '[data-message-id="longest"] .markdown-longest',
        holds: 'last formula item',
        facts: [
          'longest',
          {
            unread: [],
            longest: 2,
            headings: ['After the HTML', 'After the formula'],
            bold: ['HTML', 'formula'],
            items: ['HTML item', 'last HTML item', 'formula item', 'last formula item'],
          },
        ],
      },
    ];
    for (const { name, add, shown, holds, drawn, facts } of texts) {
      await check(`sizes: ${name} is drawn without freezing the page`, async () => {
        try {
          // Drawn means shown to its end: a text that a worker reads first holds its room until then.
          const task = await measure(async () => {
            server.patch(SESSION, add);
            await page.waitFor(present, shown);
            if (holds !== undefined) {
              await page.waitFor(
                (wanted) => document.querySelector('section.transcript[data-active]').textContent.includes(wanted),
                holds,
                `the text's end ${JSON.stringify(holds)} on the page`,
              );
            }
          });
          if (drawn !== undefined) {
            // The end of the list or table, in view, is drawn as Markdown inside the one list or table.
            const [selector, wanted] = drawn;
            const found = await page.evaluate((selector) => document.querySelector(selector)?.textContent, selector);
            assert(found === wanted, `${selector} holds ${JSON.stringify(found)}, not ${JSON.stringify(wanted)}`);
          }
          if (facts !== undefined) {
            const [id, wanted] = facts;
            await drawnThrough(page, id);
            const found = await page.evaluate(messageFacts, id);
            assert(JSON.stringify(found) === JSON.stringify(wanted), `the message draws ${JSON.stringify(found)}, not ${JSON.stringify(wanted)}`);
          }
          timer.within(name, task);
          timer.verdict();
        } finally {
          // Back to the ordinary turn for the next text.
          server.patch(SESSION, [{ op: 'replace', path: '', value: start }]);
          await page.waitFor((count) => document.querySelector('section.transcript[data-active]').childElementCount === count, startRows);
        }
      });
    }

    await check('sizes: an approval card with a 10,000-line diff is drawn, and Allow answers it, without freezing the page', async () => {
      const [, , command] = fixture.threads.main.messages;
      const card = {
        ...command,
        id: 'edit',
        name: 'patch',
        command: null,
        output: null,
        completed: false,
        needs_approval: true,
        reason: 'Generate the values.',
        changes: [{ path: '/work/app/src/generated.ts', new_path: null, before_text: null, after_text: null, patch: BIG_PATCH, created: true, deleted: false, fragment: false }],
      };
      try {
        const shown = await measure(async () => {
          server.patch(SESSION, [{ op: 'add', path: `${M}/-`, value: card }]);
          await page.waitFor(present, '[data-message-id="edit"] .allow-action');
          await page.waitFor(present, '[data-message-id="edit"] .diff-pair');
        });
        const counts = await page.evaluate(() => document.querySelector('[data-message-id="edit"] .tool-subheader').textContent);
        assert(counts.includes(`+${DIFF_LINES}`), `the file's header reads ${JSON.stringify(counts)}`);
        const sent = server.frames.length;
        const answered = await measure(async () => {
          await page.click('[data-message-id="edit"] .allow-action');
          const frame = await server.waitForFrame((f) => f.method === 'session.tool_respond', { after: sent });
          assert(frame.params.message_id === 'edit' && frame.params.allow === true, `the answer was ${JSON.stringify(frame.params)}`);
          server.patch(SESSION, [
            { op: 'replace', path: `${M}/3/needs_approval`, value: false },
            { op: 'replace', path: `${M}/3/completed`, value: true },
          ]);
          await page.waitFor(absent, '[data-message-id="edit"] .allow-action');
        });
        timer.within('the card with 10,000 diff rows', shown);
        timer.within('Allow on that card', answered);
        timer.verdict();
      } finally {
        server.patch(SESSION, [{ op: 'replace', path: '', value: start }]);
        await page.waitFor(absent, '[data-message-id="edit"]');
      }
    });

    await check('sizes: the New-session page with 10,000 saved conversations opens, and its search filters as letters are typed, without freezing', async () => {
      const opened = await measure(async () => {
        await page.click('.new-session-tab');
        await page.waitFor(present, '.recent-session');
      });
      const firstTitle = await page.evaluate(() => document.querySelector('.recent-session-title').textContent);
      assert(firstTitle === savedSessions()[0].title, `the first row is ${JSON.stringify(firstTitle)}`);
      await page.click('.recent-sessions-search');
      const typed = await measure(async () => {
        await page.type('migration');
        await page.waitFor(() => document.querySelector('.recent-session-title')?.textContent.includes('migration'));
      });
      const search = await page.evaluate(() => document.querySelector('.recent-sessions-search').value);
      assert(search === 'migration', `the search holds ${JSON.stringify(search)}`);
      const titles = await page.evaluate(() => [...document.querySelectorAll('.recent-session-title')].slice(0, 20).map((row) => row.textContent));
      assert(titles.length > 0 && titles.every((title) => title.includes('migration')), `rows after the search: ${JSON.stringify(titles)}`);
      timer.within('opening the page', opened);
      timer.within('typing 9 letters into its search', typed);
      timer.verdict();
    });

    await check('sizes: opening a thread of 1,000 messages measures their heights in one layout, not one per message', async () => {
      const thread = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: THREAD } });
      try {
        const opened = await longestTask(browser, thread, server.url, async () => {
          await thread.goto(server.url);
          await thread.waitFor(present, '[data-message-id="t999"][data-content-visibility]');
        });
        console.log(`     opening it: longest task ${opened.cpu.toFixed(0)} ms of processor time; ${opened.layouts} layouts in all`);
        assert(opened.layouts <= 30, `opening the thread laid the page out ${opened.layouts} times`);
      } finally {
        await thread.close();
      }
    });

    await check('sizes: a conversation read through from its end to its top and back keeps no more nodes alive than its document holds', async () => {
      const reader = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: READ_THROUGH } });
      try {
        await reader.goto(server.url);
        await reader.waitFor(() => document.querySelector('[data-message-id="a7"]') !== null && document.querySelector('main.session-positioning') === null);
        await settled(reader);
        await reader.cdp('Performance.enable');
        // The nodes of the document, and those the page keeps alive once its garbage is
        // collected (twice, a moment apart: nodes are counted once the browser sweeps them).
        const weigh = async () => {
          for (let round = 0; round < 2; round += 1) {
            await reader.cdp('HeapProfiler.collectGarbage');
            await new Promise((resolve) => setTimeout(resolve, 300));
          }
          const { metrics } = await reader.cdp('Performance.getMetrics');
          const { usedSize } = await reader.cdp('Runtime.getHeapUsage');
          const shown = await reader.evaluate(() => {
            const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
            let count = 0;
            while (walker.nextNode() !== null) count += 1;
            return count;
          });
          return { shown, alive: metrics.find((metric) => metric.name === 'Nodes').value, heapMiB: (usedSize / 1_048_576).toFixed(1) };
        };
        const opened = await weigh();
        // A turn of the wheel up leaves the tail first, as a reader's would.
        await reader.cdp('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 640, y: 400, deltaX: 0, deltaY: -400 });
        await reader.waitFor(() => window.scrollY < document.documentElement.scrollHeight - window.innerHeight - 100);
        // From the end to the top, two window heights a step (what lies within one window
        // height of the view is drawn), each step given two frames: each answer is drawn as
        // it comes near, and dropped as it goes far again.
        for (let at = await reader.evaluate(() => window.scrollY); at > -1_600; at -= 1_600) {
          await reader.evaluate((y) => window.scrollTo(0, y), at);
          await settled(reader);
        }
        await reader.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await settled(reader);
        await settled(reader);
        const scrolled = await weigh();
        console.log(`     nodes shown / alive, heap: opened ${opened.shown} / ${opened.alive}, ${opened.heapMiB} MiB; read through ${scrolled.shown} / ${scrolled.alive}, ${scrolled.heapMiB} MiB`);
        // What was drawn and went far again is dropped: what stays alive is about what the document holds.
        assert(scrolled.alive <= scrolled.shown * 1.25, `${scrolled.alive - scrolled.shown} nodes are kept alive outside the document of ${scrolled.shown}`);
        // A far answer stands as its whole text, for the browser's search.
        const far = await reader.evaluate(() => document.querySelector('[data-message-id="a2"] .far-text')?.textContent ?? null);
        assert(far === answers[2].text, 'the far answer a2 does not stand as its whole text');
        assert(reader.errors.length === 0, `page errors:\n${reader.errors.join('\n')}`);
      } finally {
        await reader.close();
      }
    });

    await check('sizes: a page whose Markdown worker ended draws the block it was reading as its text, and later long answers from a new worker', async () => {
      const ended = await browser.newPage({ width: 1280, height: 800, init: firstMarkdownWorkerEnds, initArg: { sessionId: SESSION } });
      // Paragraphs longer than the page parses, which only a worker reads.
      const paragraph = (name) => Array.from({ length: 600 }, (_, index) => `line ${index} of the **${name}** paragraph`).join('\n');
      const answer = (id, name) => text(id, 'assistant', `${paragraph(name)}\n\n## After the ${name} paragraph`);
      try {
        await ended.goto(server.url);
        await ended.waitFor(present, '[data-message-id="m3"]');
        // Each answer is looked at as it comes: a long answer but the last is drawn only near the view.
        const drawn = (id) =>
          ended.evaluate((id) => {
            const message = document.querySelector(`[data-message-id="${id}"]`);
            return {
              unread: [...message.querySelectorAll('.markdown-unread')].map((block) => [block.querySelector('.markdown-note').textContent, block.querySelector('code').textContent.slice(0, 40)]),
              bold: message.querySelectorAll('p > strong').length,
              heading: message.querySelector('h2')?.textContent,
            };
          }, id);
        const seen = {};
        for (const name of ['first', 'second', 'third']) {
          server.patch(SESSION, [{ op: 'add', path: `${M}/-`, value: answer(name, name) }]);
          await ended.waitFor(
            (id) => document.querySelector(`[data-message-id="${id}"] h2`) !== null && document.querySelector(`[data-message-id="${id}"] :is(.markdown-unread, p > strong)`) !== null,
            name,
            `the ${name} answer drawn`,
          );
          seen[name] = await drawn(name);
        }
        seen.workers = await ended.evaluate(() => window.markdownWorkers);
        const markdown = (name) => ({ unread: [], bold: 600, heading: `After the ${name} paragraph` });
        const wanted = {
          first: { unread: [['This block could not be read as Markdown, so its text is shown as it was written.', paragraph('first').slice(0, 40)]], bold: 0, heading: 'After the first paragraph' },
          second: markdown('second'),
          third: markdown('third'),
          workers: 2,
        };
        assert(JSON.stringify(seen) === JSON.stringify(wanted), `the page drew ${JSON.stringify(seen)}, not ${JSON.stringify(wanted)}`);
        assert(ended.errors.length === 0, `page errors:\n${ended.errors.join('\n')}`);
      } finally {
        await ended.close();
        server.patch(SESSION, [{ op: 'replace', path: '', value: start }]);
      }
    });

    await check('sizes: the browser\'s find lands on a word of an answer standing as hidden text while an answer streams, and the page stays there', async () => {
      const finder = await browser.newPage({ width: 1280, height: 800, init: storedTab, initArg: { sessionId: FOUND } });
      // The last answer streams all along: a page that follows its tail is pulled to its end at every frame.
      const last = `${M}/79/text`;
      let deltas = 0;
      const streaming = setInterval(() => server.patch(FOUND, [{ op: 'append', path: last, value: ` delta ${(deltas += 1)}${deltas % 20 === 0 ? '\n\n' : ''}` }]), 40);
      try {
        await finder.goto(server.url);
        await finder.waitFor(() => document.querySelector('[data-message-id="a39"]') !== null && document.querySelector('main.session-positioning') === null);
        const faults = [];
        // As each browser finds: chromium looks again once the page drew the text it revealed;
        // Firefox selects its match first and shows its selection.
        for (const selects of [false, true]) {
          for (const { name, index } of SEARCHED) {
            const browserName = selects ? 'Firefox' : 'chromium';
            await finder.evaluate(() => {
              window.getSelection().removeAllRanges();
              document.querySelector('button.scroll-to-bottom')?.click();
            });
            await finder.waitFor(
              () => document.querySelector('.app-shell').getAttribute('data-follow-tail') === 'true' && document.documentElement.scrollHeight - window.innerHeight - window.scrollY < 2,
              undefined,
              'the tail followed',
            );
            const hidden = await finder.evaluate((id) => document.querySelector(`[data-message-id="${id}"] .message > .far-text[hidden="until-found"]`) !== null, `a${index}`);
            assert(hidden, `${name}: the answer does not stand as its hidden text before the search`);
            const found = await finder.evaluate(findInPage, { word: needle(index), selects });
            // A drawing being made when Firefox showed its selection is waited for: the
            // match is selected in it once it is drawn.
            if (selects) await finder.waitFor((word) => String(window.getSelection()) === word, needle(index), `${name}: the word selected in ${browserName}`);
            const stays = await finder.evaluate(findStays, { word: needle(index), frames: 30, selected: selects });
            console.log(`     ${browserName}, ${name}: ${found.reveals} reveals; ${stays.length} frames of 30 off the word`);
            faults.push(...stays.slice(0, 3).map((fault) => `${browserName}, ${name}: ${fault}`));
          }
        }
        assert(faults.length === 0, faults.join('\n'));
        assert(finder.errors.length === 0, `page errors:\n${finder.errors.join('\n')}`);
      } finally {
        clearInterval(streaming);
        await finder.close();
      }
    });

    await check('sizes: the page reported no error', async () => {
      assert(page.errors.length === 0, `page errors:\n${page.errors.join('\n')}`);
    });
  } finally {
    await browser.close();
    await server.close();
  }
}

// Run alone: node tests/e2e/fake_server_sizes.mjs
await runAlone(import.meta.url, runFakeServerSizeChecks);
