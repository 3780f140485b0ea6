import { assert } from './check_runner.mjs';

// How long the page stays frozen: the longest task of a page's main thread while an
// operation runs, read from the trace of a chromium of bare_chromium.mjs. Each task is
// measured by the processor time its thread spent on it, not by the clock: on a loaded
// machine the clock counts the time the thread waited for a processor, and the page's own
// work is what is checked here. That time is then judged against a fixed task measured on
// the same machine and browser just before, so a slower or busier processor raises the
// bound in proportion.

/**
 * Waits until the page has drawn two more frames and its main thread has been idle once, or
 * for a second after them: a page kept busy by what keeps arriving (a stream of deltas over
 * a document of many megabytes) may go minutes without an idle moment, and the tasks that
 * finish what was measured have run by then.
 */
export function settled(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() =>
            window.requestIdleCallback ? window.requestIdleCallback(() => resolve(true), { timeout: 1_000 }) : setTimeout(() => resolve(true)),
          ),
        ),
      ),
  );
}

// Trace events of the page's scripts running, within a task.
const SCRIPT_EVENTS = new Set(['FunctionCall', 'EventDispatch', 'EvaluateScript', 'TimerFire', 'FireAnimationFrame']);

/** A test of trace events: whether one ran on the main thread of the page at `origin`. */
function pageMainThread(events, origin) {
  const pageProcesses = new Set(
    events
      .filter((event) => event.name === 'TracingStartedInBrowser')
      .flatMap((event) => event.args?.data?.frames ?? [])
      .filter((frame) => frame.url?.startsWith(origin))
      .map((frame) => frame.processId),
  );
  const mainThreads = events.filter(
    (event) => event.name === 'thread_name' && event.args?.name === 'CrRendererMain' && (pageProcesses.size === 0 || pageProcesses.has(event.pid)),
  );
  return (event) => mainThreads.some((thread) => thread.pid === event.pid && thread.tid === event.tid);
}

/**
 * Traces the page (of bare_chromium.mjs, its address at `origin`) while `operation` runs,
 * which marks the steps it times with `console.timeStamp(name)` in the page. Resolves with
 * the processor time, in milliseconds, that the page's main thread spent in its tasks from
 * each mark to the next (the last step ends with the trace): the page's own work in each
 * step, whatever else the machine does.
 */
export async function stepTimes(browser, page, origin, operation) {
  const events = await browser.trace(async () => {
    await operation();
    await settled(page);
  });
  const isMain = pageMainThread(events, origin);
  const marks = events.filter((event) => event.name === 'TimeStamp' && isMain(event)).sort((a, b) => a.ts - b.ts);
  const tasks = events.filter((event) => event.name === 'RunTask' && event.ph === 'X' && isMain(event));
  return marks.map((mark, index) => {
    const end = marks[index + 1]?.ts ?? Infinity;
    const inStep = tasks.filter((task) => task.ts >= mark.ts && task.ts < end);
    return { name: mark.args?.data?.message, cpu: inStep.reduce((sum, task) => sum + (task.tdur ?? task.dur), 0) / 1000 };
  });
}

/**
 * Traces the page (of bare_chromium.mjs, its address at `origin`) while `operation` runs
 * and its effects settle. Resolves with the longest task of the page's main thread: its
 * processor time (`cpu`) and its clock time (`wall`), in milliseconds; the most processor
 * time the page's scripts took in one task (`scriptCpu`); and how many times the page was
 * laid out meanwhile (`layouts`).
 */
export async function longestTask(browser, page, origin, operation) {
  const events = await browser.trace(async () => {
    await operation();
    await settled(page);
  });
  const isMain = pageMainThread(events, origin);
  const tasks = events.filter((event) => event.name === 'RunTask' && event.ph === 'X' && isMain(event));
  const scripts = events.filter((event) => SCRIPT_EVENTS.has(event.name) && event.ph === 'X' && isMain(event)).sort((a, b) => a.ts - b.ts);
  // The processor time of a task's scripts: its outermost script events, with what they
  // made the browser do at once (a layout they asked for, say), but not the browser's own
  // updating of what it shows after them. A busy page's trace holds hundreds of thousands
  // of tasks: each looks only at the script events within its own time.
  const scriptTime = (task) => {
    let low = 0;
    let high = scripts.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (scripts[middle].ts < task.ts) low = middle + 1;
      else high = middle;
    }
    let total = 0;
    let reached = -1;
    for (let index = low; index < scripts.length && scripts[index].ts <= task.ts + task.dur; index += 1) {
      const event = scripts[index];
      if (event.pid !== task.pid || event.tid !== task.tid || event.ts < reached) continue;
      total += event.tdur ?? event.dur;
      reached = event.ts + event.dur;
    }
    return total / 1000;
  };
  const longest = (values) => values.reduce((most, value) => Math.max(most, value), 0);
  return {
    cpu: longest(tasks.map((task) => (task.tdur ?? task.dur) / 1000)),
    wall: longest(tasks.map((task) => task.dur / 1000)),
    scriptCpu: longest(tasks.map(scriptTime)),
    layouts: events.filter((event) => event.name === 'Layout' && isMain(event)).length,
  };
}

// The longest the page may stay frozen, in milliseconds of processor time on the machine
// the reference task was measured on.
const TARGET_MS = 300;

// A fixed piece of work of the kind the page does: text split by script, a thousand
// elements made, styled and laid out. On the machine these checks were written on (8
// cores, each shared by several builds at the time), it took at least 23 ms of processor
// time, and mostly 25 to 40.
const REFERENCE_MS = 25;

function referenceWork() {
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:-10000px;width:800px;white-space:pre-wrap';
  const lines = [];
  for (let line = 0; line < 5_000; line += 1) lines.push(`line ${line} of a ${line % 7 === 0 ? '**fixed**' : 'plain'} text`);
  const counts = new Map();
  for (const word of lines.join('\n').split(/\s+/)) counts.set(word, (counts.get(word) ?? 0) + 1);
  for (let index = 0; index < 1_000; index += 1) {
    const row = document.createElement('p');
    row.className = `reference-row reference-${index % 5}`;
    row.append(document.createElement('code'), lines[index]);
    row.firstChild.textContent = String(counts.size + index);
    host.append(row);
  }
  document.body.append(host);
  const height = host.getBoundingClientRect().height;
  host.remove();
  return height;
}

/**
 * The reference work's time in the page, in milliseconds, of processor (`cpu`) and by the
 * clock (`wall`): the middle of three runs of each after an untimed one. Not the least: on a
 * machine whose load comes and goes, the least is the one run that found it idle, while the
 * work measured against it meets the machine as it mostly is.
 */
export async function referenceTimes(browser, page, origin) {
  // Untimed first, so that the timed runs measure the work and not the script's compilation.
  await page.evaluate(referenceWork);
  const runs = [];
  for (let run = 0; run < 3; run += 1) runs.push(await longestTask(browser, page, origin, () => page.evaluate(referenceWork)));
  const middle = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  return { cpu: middle(runs.map((run) => run.cpu)), wall: middle(runs.map((run) => run.wall)) };
}

/**
 * A Playwright chromium (`browser`) as the helpers here take a browser: one that traces
 * while an operation runs on `page`. Playwright's copying of WebSocket frames costs the
 * page little while the frames are small, as they are where this is used.
 */
export function tracingPlaywright(browser, page) {
  return {
    async trace(operation) {
      await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      let trace;
      try {
        await operation();
      } finally {
        trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
      }
      return trace.traceEvents ?? trace;
    },
  };
}

/** The reference work's processor time in the page, in milliseconds. */
export async function referenceTask(browser, page, origin) {
  return (await referenceTimes(browser, page, origin)).cpu;
}

/**
 * The bound for the longest task: `target` milliseconds of processor time on the machine
 * the reference was taken on, scaled by how much slower this one runs the reference task
 * (never below the target itself).
 */
export function scaledBound(target, reference) {
  return target * Math.max(1, reference / REFERENCE_MS);
}

/**
 * Times operations on pages of `browser` (at `origin`) against the reference task, taken
 * on the same page just before each, and judges them together: `measure` runs one,
 * `within` prints it and notes it when its longest task (`took`, the whole task unless
 * told) passes the bound, and `verdict` fails with every note.
 */
export function pageTimer(browser, origin, target = TARGET_MS) {
  const notes = [];
  return {
    async measure(page, operation) {
      const { cpu: reference, wall: referenceWall } = await referenceTimes(browser, page, origin);
      return { reference, referenceWall, ...(await longestTask(browser, page, origin, operation)) };
    },
    within(what, task, took = task.cpu) {
      const bound = scaledBound(target, task.reference);
      console.log(
        `     ${what}: longest task ${took.toFixed(0)} ms of processor time (of any task ${task.cpu.toFixed(0)} ms, ` +
          `${task.wall.toFixed(0)} ms by the clock); bound ${bound.toFixed(0)} ms (reference task ${task.reference.toFixed(0)} ms)`,
      );
      if (took > bound) notes.push(`${what} froze the page for ${took.toFixed(0)} ms of processor time, more than ${bound.toFixed(0)} ms`);
    },
    verdict() {
      const found = notes.splice(0);
      assert(found.length === 0, found.join('\n'));
    },
  };
}
