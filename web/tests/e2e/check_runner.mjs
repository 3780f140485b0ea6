// What every browser check file shares: the chromium it drives and how it is
// launched, `assert`, and the `check` that runs one named check and counts it.
// One process is one run, so the counts live here; `finish` prints the summary
// line that scripts/test.sh reads and ends the process.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const chromiumPath = process.env.TIDEWHARF_CHROMIUM ?? '/usr/bin/chromium';
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Screenshots of the checked pages, for a person to look at after a run. */
export const screenshotDir = process.env.TIDEWHARF_SCREENSHOTS ?? path.join(webDir, 'test-results', 'screenshots');

/** Launch options for headless chromium, with `args` added to the common flags. */
export function launchOptions({ args = [], ...options } = {}) {
  return { executablePath: chromiumPath, headless: true, ...options, args: [...chromiumArgs, ...args] };
}

export function launchChromium(options) {
  return chromium.launch(launchOptions(options));
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

const results = [];

function report(name, error) {
  results.push({ name, ok: false });
  console.log(`FAIL ${name}\n     ${String(error?.stack ?? error).replaceAll('\n', '\n     ')}`);
}

/**
 * Runs one check; a throw fails it, and the run goes on. With CHECK set in the environment
 * only the checks whose names hold that text run, for a person working on one of them.
 */
export async function check(name, body) {
  if (process.env.CHECK && !name.includes(process.env.CHECK)) return;
  const started = Date.now();
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    report(name, error);
  }
}

/**
 * Runs a group of checks; a throw outside any of them fails the group's set-up. With GROUP
 * set in the environment only the groups whose names hold that text run (and the checks of
 * run_e2e.mjs outside any group), which spares their servers' and browsers' start.
 */
export async function group(name, body) {
  if (process.env.GROUP && !name.includes(process.env.GROUP)) return;
  try {
    await body();
  } catch (error) {
    report(`${name} set-up`, error);
  }
}

/** Counts a failure that is not a check of its own (a missing server binary, say). */
export function fail(name, error) {
  report(name, error);
}

/** Prints "N passed, M failed" and ends the process; a run without a passed check fails. */
export function finish() {
  const passed = results.filter((result) => result.ok).length;
  const failed = results.length - passed;
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

/**
 * Runs the checks of a file when node was started on that file
 * (`node tests/e2e/fake_server_keys.mjs`), and does nothing when it is imported.
 */
export async function runAlone(moduleUrl, run) {
  if (process.argv[1] !== fileURLToPath(moduleUrl)) return;
  await group(path.basename(process.argv[1], '.mjs'), run);
  finish();
}
