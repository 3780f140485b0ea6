// Time to first contentful paint of the client's page in headless chromium, against
// a static page served by the same server. Fails when the client takes more than
// 1.5 times as long.
// Usage: TIDEWHARF_BIN=/path/to/tidewharf node scripts/measure_paint.mjs [runs]
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer, stopServer } from '../tests/e2e/server_process.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const binary = path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf');
const chromiumPath = process.env.TIDEWHARF_CHROMIUM ?? '/usr/bin/chromium';
const runs = Number(process.argv[2] ?? 25);
const LIMIT = 1.5;
process.env.TIDEWHARF_CLAUDE = path.join(tmpdir(), 'tidewharf-paint-no-claude');
process.env.TIDEWHARF_CODEX = path.join(tmpdir(), 'tidewharf-paint-no-codex');

// Recorded in the page before its scripts: when the application first drew its shell.
function recordShell() {
  new MutationObserver((_, observer) => {
    if (document.querySelector('.app-shell') === null) return;
    window.__shellDrawnAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

/**
 * Loads the URL in a fresh context (an empty cache) and returns its first contentful
 * paint and, for the client, when the application drew its shell, in ms.
 */
async function firstPaint(browser, url, waitForShell) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.addInitScript(recordShell);
    await page.goto(url, { waitUntil: 'load' });
    if (waitForShell) await page.waitForSelector('.app-shell');
    return await page.evaluate(
      () =>
        new Promise((resolve) => {
          new PerformanceObserver((list) => {
            const entry = list.getEntriesByName('first-contentful-paint')[0];
            if (entry) resolve({ paint: entry.startTime, shell: window.__shellDrawnAt });
          }).observe({ type: 'paint', buffered: true });
        }),
    );
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const server = await startServer(binary, ['--port', '0']);
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
let ratio = Infinity;
try {
  const pages = { static: `${server.url}/paint-baseline.html`, client: `${server.url}/` };
  const times = { static: [], client: [], shell: [] };
  // One warm-up of each, then the two pages in turn so that machine load hits both alike.
  for (const [name, url] of Object.entries(pages)) await firstPaint(browser, url, name === 'client');
  for (let run = 0; run < runs; run += 1) {
    for (const [name, url] of Object.entries(pages)) {
      const { paint, shell } = await firstPaint(browser, url, name === 'client');
      times[name].push(paint);
      if (name === 'client') times.shell.push(shell);
    }
  }
  const staticMs = median(times.static);
  const clientMs = median(times.client);
  ratio = clientMs / staticMs;
  console.log(`first contentful paint, median of ${runs}: static page ${staticMs.toFixed(1)} ms, client ${clientMs.toFixed(1)} ms`);
  console.log(`ratio ${ratio.toFixed(2)} (limit ${LIMIT})`);
  console.log(`the application drew its shell at ${median(times.shell).toFixed(1)} ms (median)`);
} finally {
  await browser.close();
  await stopServer(server.child);
}
process.exit(ratio <= LIMIT ? 0 : 1);
