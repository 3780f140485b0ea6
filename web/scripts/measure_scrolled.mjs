// Measures what a long conversation costs the page once it has been read through: the
// whole client, served with a fake server that speaks the real protocol, opens a session
// of about 6 MB of Markdown answers (4 to 30 KB each, with a short prompt before each),
// then scrolls it from its end to its top and back. After each, the page's heap once its
// garbage is collected, the nodes of its document, and the frames it draws in 5 s while
// the last answer streams 40 deltas a second. A page whose messages far from the view cost
// little after they were seen shows about the same figures at both points.
//
//   npm run measure:scrolled [-- --megabytes 6]
import { launchBareChromium } from '../tests/e2e/bare_chromium.mjs';
import { markdownAnswer } from '../tests/e2e/real_server_streaming.mjs';
import { buildClient, importClientModule, startFakeServer } from './fake_ws_server.mjs';

const option = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const megabytes = option('megabytes', 6);
const SESSION = 'claude-code/read-through';

function storedTab(sessionId) {
  localStorage.setItem('tidewharf', JSON.stringify({ settings: { activeTab: sessionId, themeMode: 'dark' }, tabs: [{ session_id: sessionId }] }));
}

const text = (id, role, body) => ({ id, role, type: 'text', text: body, images: [] });
const messages = [];
for (let index = 0, total = 0; total < megabytes * 1_000_000; index += 1) {
  const answer = markdownAnswer(4_000 + ((index * 7_919) % 26_000));
  messages.push(text(`p${index}`, 'user', `Step ${index}: go on.`), text(`a${index}`, 'assistant', answer));
  total += answer.length;
}
const last = messages.length - 1;

const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
const fixture = fixtureSession();
const session = { ...fixture, id: SESSION, agent: 'claude-code', queue: [], threads: { main: { ...fixture.threads.main, is_thinking: false, messages } } };
const clientDir = await buildClient();
const server = await startFakeServer({ clientDir, sessions: { [SESSION]: session } });
const browser = await launchBareChromium();
const frames = () => new Promise((resolve) => setTimeout(resolve, 0)).then(() => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))));
let page;
try {
  page = await browser.newPage({ width: 1280, height: 900, init: storedTab, initArg: SESSION });
  await page.goto(server.url);
  await page.waitFor((id) => document.querySelector(`[data-message-id="${id}"]`) !== null && document.querySelector('main.session-positioning') === null, `a${(last - 1) / 2}`);
  for (let round = 0; round < 10; round += 1) await frames();

  // The heap and the nodes that live once garbage is collected: twice, a moment apart, as
  // the browser sweeps what it found dead in its own time, and nodes are counted when swept.
  const weigh = async () => {
    for (let round = 0; round < 2; round += 1) {
      await page.cdp('HeapProfiler.collectGarbage');
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    const { usedSize } = await page.cdp('Runtime.getHeapUsage');
    const inPage = await page.evaluate(() => {
      const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
      let count = 0;
      while (walker.nextNode() !== null) count += 1;
      return count;
    });
    const { metrics } = await page.cdp('Performance.getMetrics');
    return { heapMiB: Math.round((usedSize / 1024 / 1024) * 10) / 10, nodesInPage: inPage, nodesAlive: metrics.find((metric) => metric.name === 'Nodes')?.value };
  };
  // Frames drawn in 5 s while the last answer grows by 40 deltas a second.
  let delta = 0;
  const streamed = async () => {
    await page.evaluate(() => {
      window.__frames = 0;
      const count = () => {
        window.__frames += 1;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
    });
    const started = Date.now();
    while (Date.now() - started < 5_000) {
      server.patch(SESSION, [{ op: 'append', path: `/threads/main/messages/${last}/text`, value: `${delta % 20 === 0 ? '\n\n' : ' '}**w${delta}** and more` }]);
      delta += 1;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    const drawn = await page.evaluate(() => window.__frames);
    return Math.round((drawn / ((Date.now() - started) / 1000)) * 10) / 10;
  };
  await page.cdp('Performance.enable');
  const opened = { ...(await weigh()), framesPerSecond: await streamed() };

  // Through every answer from the last to the first, each from its end to its top two
  // window heights a step (what lies within one window height of the view is drawn), each
  // step given two frames to draw what came near; then back to the end. The steps are
  // taken from where the answer stands now: an answer drawn above the view grows from the
  // room it held, and the browser keeps what is in view in its place.
  for (let index = messages.length - 1; index > 0; index -= 2) {
    for (let from = 1e12; from > 0; ) {
      from = await page.evaluate(
        ({ id, from }) => {
          const box = document.querySelector(`[data-message-id="${id}"]`).getBoundingClientRect();
          const at = Math.min(from, box.height);
          window.scrollBy(0, box.top + at - window.innerHeight);
          return at - 2 * window.innerHeight;
        },
        { id: messages[index].id, from },
      );
      for (let round = 0; round < 2; round += 1) await frames();
    }
    if (index % 100 === 1) console.error(`${(messages.length - index) / 2} answers read back`);
  }
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  for (let round = 0; round < 10; round += 1) await frames();
  const scrolled = { ...(await weigh()), framesPerSecond: await streamed() };
  console.log(JSON.stringify({ messages: messages.length, megabytes: Math.round(messages.reduce((sum, message) => sum + message.text.length, 0) / 10_000) / 100, opened, scrolled }, null, 1));
} finally {
  await page?.close();
  await browser.close();
  await server.close();
}
