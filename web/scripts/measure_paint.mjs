// Time to first contentful paint of the client's page in headless chromium, against
// a static page without scripts or styles that this script serves itself (it is no
// file of the program), and the time until the New-session form is
// drawn and takes input (the page shell's or the application's), against the same
// static paint; the moment the application's own form stands is reported beside it.
// Also weighs the scripts that the application's first view loaded, compressed,
// against the single module the client was once
// built as. Fails when the client's paint or its form takes more than 1.5 times as
// long as the static page's paint, or its first view's scripts weigh more than half.
// Usage: TIDEWHARF_BIN=/path/to/tidewharf node scripts/measure_paint.mjs [runs]
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { gzipSync } from 'node:zlib';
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
// The client as one module, gzip level 9: 283,907 bytes (927,063 before compression).
const ONE_MODULE_GZIP = 283_907;
const SCRIPT_LIMIT = 0.5;
process.env.TIDEWHARF_CLAUDE = path.join(tmpdir(), 'tidewharf-paint-no-claude');
process.env.TIDEWHARF_CODEX = path.join(tmpdir(), 'tidewharf-paint-no-codex');

// Recorded in the page before its scripts: when the application first drew its shell;
// the first frame after the New-session form's working-directory field showed enabled,
// whether the page shell drew it or the application; and the first frame after the
// application's own field stood. A frame's time is taken in a task after its
// animation frame, once the frame has been drawn and the main thread is free, so
// the field takes what is typed. The last is announced on the console: the tool
// waits for it without running any script of its own in the page meanwhile, which
// would compete with the page's own work.
function recordShell() {
  const afterFrame = (record) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => record(performance.now());
      channel.port2.postMessage(null);
    });
  new MutationObserver((_, observer) => {
    if (document.querySelector('.app-shell') === null) return;
    window.__shellDrawnAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
  const watchField = (selector, record) =>
    new MutationObserver((_, observer) => {
      const field = document.querySelector(selector);
      if (field === null || field.disabled || field.getClientRects().length === 0) return;
      observer.disconnect();
      afterFrame(record);
    }).observe(document, { childList: true, subtree: true, attributes: true });
  watchField('.new-session-form input.new-session-cwd', (time) => {
    window.__formReadyAt = time;
  });
  watchField('.app-shell .new-session-form input.new-session-cwd', (time) => {
    window.__appFormAt = time;
    console.debug('tidewharf-measure: the application drew its form');
  });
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
    // Every script the page fetched, by path, with its bytes.
    const scripts = new Map();
    page.on('response', (response) => {
      const path = new URL(response.url()).pathname;
      if (!path.endsWith('.js')) return;
      scripts.set(path, response.body().catch(() => Buffer.alloc(0)));
    });
    const appForm = new Promise((resolve) => {
      page.on('console', (message) => {
        if (message.text() === 'tidewharf-measure: the application drew its form') resolve();
      });
    });
    await page.goto(url, { waitUntil: 'load' });
    if (waitForShell) await appForm;
    const times = await page.evaluate(
      () =>
        new Promise((resolve) => {
          new PerformanceObserver((list) => {
            const entry = list.getEntriesByName('first-contentful-paint')[0];
            if (!entry) return;
            // The scripts that had arrived by the time the application's form stood.
            const loaded = performance
              .getEntriesByType('resource')
              .filter((resource) => resource.name.endsWith('.js') && resource.responseEnd <= (window.__appFormAt ?? 0))
              .map((resource) => new URL(resource.name).pathname);
            // No form is seen before the page's first contentful paint.
            const form = window.__formReadyAt === undefined ? undefined : Math.max(window.__formReadyAt, entry.startTime);
            resolve({ paint: entry.startTime, shell: window.__shellDrawnAt, form, appForm: window.__appFormAt, loaded });
          }).observe({ type: 'paint', buffered: true });
        }),
    );
    let firstViewGzip = 0;
    for (const path of times.loaded) firstViewGzip += gzipSync(await (scripts.get(path) ?? Buffer.alloc(0)), { level: 9 }).length;
    return { ...times, firstViewGzip };
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** Serves the yardstick page on the loopback address; resolves with its URL and what stops it. */
async function serveBaseline() {
  const page = readFileSync(path.join(webDir, 'scripts', 'paint_baseline.html'));
  const baseline = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': page.length, 'Cache-Control': 'no-store' });
    response.end(page);
  });
  await new Promise((resolve, reject) => {
    baseline.once('error', reject);
    baseline.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${baseline.address().port}/`,
    close: () => new Promise((resolve) => baseline.close(resolve)),
  };
}

const server = await startServer(binary, ['--port', '0']);
const baseline = await serveBaseline();
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
let passed = false;
try {
  const pages = { static: baseline.url, client: `${server.url}/` };
  const times = { static: [], client: [], shell: [], form: [], appForm: [], gzip: [] };
  // One warm-up of each, then the two pages in turn so that machine load hits both alike.
  for (const [name, url] of Object.entries(pages)) await firstPaint(browser, url, name === 'client');
  for (let run = 0; run < runs; run += 1) {
    for (const [name, url] of Object.entries(pages)) {
      const { paint, shell, form, appForm, firstViewGzip } = await firstPaint(browser, url, name === 'client');
      times[name].push(paint);
      if (name === 'client') {
        times.shell.push(shell);
        times.form.push(form);
        times.appForm.push(appForm);
        times.gzip.push(firstViewGzip);
      }
    }
  }
  const staticMs = median(times.static);
  const clientMs = median(times.client);
  const formMs = median(times.form);
  const paintRatio = clientMs / staticMs;
  const formRatio = formMs / staticMs;
  const gzipBytes = Math.max(...times.gzip);
  const scriptRatio = gzipBytes / ONE_MODULE_GZIP;
  console.log(`first contentful paint, median of ${runs}: static page ${staticMs.toFixed(1)} ms, client ${clientMs.toFixed(1)} ms`);
  console.log(`ratio ${paintRatio.toFixed(2)} (limit ${LIMIT})`);
  console.log(`the application drew its shell at ${median(times.shell).toFixed(1)} ms (median)`);
  console.log(`the New-session form took input at ${formMs.toFixed(1)} ms (median): ${formRatio.toFixed(2)} of the static paint (limit ${LIMIT})`);
  const appFormMs = median(times.appForm);
  console.log(
    `the application's own form stood at ${appFormMs.toFixed(1)} ms (median): ${(appFormMs / staticMs).toFixed(2)} of the static paint`,
  );
  console.log(
    `the first view's scripts, gzip -9: ${gzipBytes} bytes, ${scriptRatio.toFixed(2)} of the client as one module (limit ${SCRIPT_LIMIT})`,
  );
  passed = paintRatio <= LIMIT && formRatio <= LIMIT && scriptRatio <= SCRIPT_LIMIT;
} finally {
  await browser.close();
  await baseline.close();
  await stopServer(server.child);
}
process.exit(passed ? 0 : 1);
