// Chromium driven over its own debugging protocol, without Playwright, for checks that time
// the page. Playwright follows every page's network traffic, so the browser copies each
// WebSocket message for it: a frame of 5 MB then costs the page's main thread half a second
// that no user's browser spends. Here nothing is followed but what a check asks for.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { chromiumArgs, chromiumPath } from './check_runner.mjs';

const WAIT_MS = 120_000;

/** Starts a headless chromium; `close()` ends it. */
export async function launchBareChromium() {
  const profile = mkdtempSync(path.join(tmpdir(), 'tidewharf-bare-chromium-'));
  const child = spawn(chromiumPath, ['--headless', '--remote-debugging-port=0', `--user-data-dir=${profile}`, ...chromiumArgs, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    // A group of its own, so that closing ends its helper processes too.
    detached: true,
  });
  const address = await new Promise((resolve, reject) => {
    let said = '';
    child.stderr.on('data', (data) => {
      said += data;
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(said);
      if (found) resolve(found[1]);
    });
    child.once('exit', (code) => reject(new Error(`chromium ended (${code}) before it listened:\n${said}`)));
  });
  const socket = new WebSocket(address, { maxPayload: 1024 * 1024 * 1024 });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  let next = 0;
  const replies = new Map();
  const listeners = new Set();
  socket.on('message', (data) => {
    const message = JSON.parse(String(data));
    const waiting = message.id === undefined ? undefined : replies.get(message.id);
    if (waiting === undefined) {
      for (const listener of listeners) listener(message);
      return;
    }
    replies.delete(message.id);
    if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
    else waiting.resolve(message.result);
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      next += 1;
      replies.set(next, { resolve, reject, method });
      socket.send(JSON.stringify({ id: next, method, params, ...(sessionId ? { sessionId } : {}) }));
    });

  return {
    /** A page of its own profile, `width` by `height`, that runs `init(initArg)` before any script of each document. */
    async newPage({ width, height, init, initArg }) {
      const { browserContextId } = await send('Target.createBrowserContext');
      const { targetId } = await send('Target.createTarget', { url: 'about:blank', browserContextId });
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      const call = (method, params) => send(method, params, sessionId);
      await call('Page.enable');
      await call('Runtime.enable');
      await call('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
      if (init) await call('Page.addScriptToEvaluateOnNewDocument', { source: `(${init})(${JSON.stringify(initArg)})` });
      const errors = [];
      const onEvent = (message) => {
        if (message.sessionId !== sessionId) return;
        if (message.method === 'Runtime.exceptionThrown') errors.push(message.params.exceptionDetails.exception?.description ?? message.params.exceptionDetails.text);
      };
      listeners.add(onEvent);
      const evaluate = async (fn, arg) => {
        const { result, exceptionDetails } = await call('Runtime.evaluate', {
          expression: `(${fn})(${JSON.stringify(arg)})`,
          awaitPromise: true,
          returnByValue: true,
        });
        if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
        return result.value;
      };
      const page = {
        errors,
        evaluate,
        /** Sends a command of the debugging protocol to the page. */
        cdp: call,
        async goto(url) {
          const loaded = new Promise((resolve) => {
            const onLoad = (message) => {
              if (message.sessionId === sessionId && message.method === 'Page.loadEventFired') {
                listeners.delete(onLoad);
                resolve();
              }
            };
            listeners.add(onLoad);
          });
          await call('Page.navigate', { url });
          await loaded;
        },
        /** Resolves once `predicate(arg)` holds in the page; fails after two minutes. */
        async waitFor(predicate, arg, what = String(predicate)) {
          const deadline = Date.now() + WAIT_MS;
          while (!(await evaluate(predicate, arg))) {
            if (Date.now() > deadline) throw new Error(`waited ${WAIT_MS / 1000} s in vain for ${what}`);
            await new Promise((resolve) => setTimeout(resolve, 25));
          }
        },
        /** Waits for the element and clicks it, as a person's primary button would. */
        async click(selector) {
          await page.waitFor((wanted) => document.querySelector(wanted) !== null, selector, selector);
          const box = await evaluate((wanted) => {
            const element = document.querySelector(wanted);
            element.scrollIntoView({ block: 'center' });
            const { x, y, width: w, height: h } = element.getBoundingClientRect();
            return { x: x + w / 2, y: y + h / 2 };
          }, selector);
          for (const type of ['mousePressed', 'mouseReleased']) {
            await call('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
          }
        },
        /** Types each character of `text` into the focused field, key by key. */
        async type(text) {
          for (const character of text) {
            await call('Input.dispatchKeyEvent', { type: 'keyDown', key: character, text: character });
            await call('Input.dispatchKeyEvent', { type: 'keyUp', key: character });
          }
        },
        /**
         * Sets the focused field's text, as a script of the page would, and tells the page
         * as a paste would. (The browser's own text insertion, which the protocol's typing
         * goes through, takes minutes for a text of thousands of lines, page or no page.)
         */
        fill(text) {
          return evaluate((value) => {
            const field = document.activeElement;
            const setValue = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
            setValue.call(field, value);
            field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
          }, text);
        },
        /** Presses and releases a key that types nothing (Enter, Tab). */
        async press(key) {
          const code = { Enter: 13, Tab: 9, Escape: 27 }[key];
          await call('Input.dispatchKeyEvent', { type: 'rawKeyDown', key, code: key, windowsVirtualKeyCode: code });
          await call('Input.dispatchKeyEvent', { type: 'keyUp', key, code: key, windowsVirtualKeyCode: code });
        },
        async close() {
          listeners.delete(onEvent);
          await send('Target.closeTarget', { targetId });
          await send('Target.disposeBrowserContext', { browserContextId });
        },
      };
      return page;
    },
    /** Traces every process while `operation` runs; resolves with the trace's events. */
    async trace(operation) {
      const events = [];
      const complete = new Promise((resolve) => {
        const collect = (message) => {
          if (message.method === 'Tracing.dataCollected') events.push(...message.params.value);
          if (message.method === 'Tracing.tracingComplete') {
            listeners.delete(collect);
            resolve();
          }
        };
        listeners.add(collect);
      });
      await send('Tracing.start', {
        traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] },
        transferMode: 'ReportEvents',
      });
      try {
        await operation();
      } finally {
        await send('Tracing.end');
        await complete;
      }
      return events;
    },
    async close() {
      socket.close();
      const exited = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
      await exited;
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}
