// Starts and stops the real server binary for the browser tests.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

const LISTENING = 'Tidewharf is listening at';

// On Linux the server is started through setpriv, which asks the kernel to end
// it when this process ends: a test run that dies leaves no server running.
const SETPRIV = '/usr/bin/setpriv';

function launch(binary, args, env) {
  const options = { stdio: ['ignore', 'pipe', 'pipe'], env };
  if (process.platform !== 'linux' || !existsSync(SETPRIV)) return spawn(binary, args, options);
  return spawn(SETPRIV, ['--pdeathsig', 'KILL', '--', binary, ...args], options);
}

/**
 * Starts the server with the given arguments and resolves with the first URL that
 * it logs after "Tidewharf is listening at" (one URL per line follows that line).
 * `env` is the server's whole environment (the agents it finds are named there).
 */
export function startServer(binary, args, { timeoutMs = 20_000, env = process.env } = {}) {
  return new Promise((resolve, reject) => {
    const child = launch(binary, args, env);
    let log = '';
    let settled = false;
    const finish = (error, url) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (error) {
        child.kill('SIGKILL');
        reject(error);
      } else {
        resolve({ child, url, log: () => log });
      }
    };
    const timer = setTimeout(
      () => finish(new Error(`The server logged no URL within ${timeoutMs} ms. Its log:\n${log}`)),
      timeoutMs,
    );
    const onData = (chunk) => {
      log += chunk.toString('utf8');
      const at = log.indexOf(LISTENING);
      if (at < 0) return;
      const match = /(https?:\/\/[^\s"',]+)/.exec(log.slice(at + LISTENING.length));
      if (match) finish(undefined, match[1].replace(/\/+$/, ''));
    };
    child.stderr.on('data', onData);
    // Only standard error carries the log; standard output is drained so it never blocks.
    child.stdout.on('data', () => undefined);
    child.on('error', (error) => finish(error));
    child.on('exit', (code, signal) =>
      finish(new Error(`The server ended before it listened (code ${code}, signal ${signal}). Its log:\n${log}`)),
    );
  });
}

/** Stops the server as Ctrl-C would, and forcibly if it has not ended after a while. */
export function stopServer(child, { timeoutMs = 10_000 } = {}) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGINT');
  });
}
