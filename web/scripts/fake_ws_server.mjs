// A stand-in for the Tidewharf server that speaks its browser protocol over a real
// WebSocket: it serves a build of the client, answers the page's start-up requests,
// hands out the session documents it was given on `session.subscribe` and lets the
// caller push `session.patch` notifications. Every frame the page sends is kept, so
// a test can check what the page asked for.
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, runnerImport } from 'vite';
import { WebSocketServer } from 'ws';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
  '.txt': 'text/plain',
};

// The build of this process: every group of checks serves the same client, so one build
// serves them all, and it goes when the process ends.
let built;

/**
 * Builds the client as the server embeds it, into a fresh directory, once a process;
 * resolves with the directory.
 */
export function buildClient() {
  built ??= (async () => {
    const outDir = mkdtempSync(path.join(tmpdir(), 'tidewharf-client-'));
    process.on('exit', () => rmSync(outDir, { recursive: true, force: true }));
    await build({ root: webDir, logLevel: 'error', build: { outDir, emptyOutDir: true } });
    return outDir;
  })();
  return built;
}

/** Loads one of the client's own TypeScript modules (fixtures, say) into node. */
export async function importClientModule(relativePath) {
  // The runner sets NODE_ENV to development, which would turn a later build of the
  // client into a development build (React's checks and all); put it back.
  const nodeEnv = process.env.NODE_ENV;
  try {
    return (await runnerImport(path.join(webDir, relativePath))).module;
  } finally {
    if (nodeEnv === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = nodeEnv;
  }
}

/**
 * Starts the fake server on a free port of 127.0.0.1.
 * `clientDir`: the built client it serves; or `clientUrl`: a server whose files it hands on
 *   (the real server, say, for the client a binary embeds).
 * `sessions`: session id -> document as it stands before the first patch.
 * `files`: path -> { data_base64, mime_type } answered to `session.read_file`.
 * `onRequest(frame, server)`: called for every frame after it was recorded; return
 *   { result } or { error } to answer a request the default handling does not know.
 */
export async function startFakeServer({ clientDir, clientUrl, sessions = {}, files = {}, onRequest } = {}) {
  // The documents follow the patches, so a page that subscribes later gets them whole,
  // as from the real server; the client's own patch engine applies them.
  const { applySessionPatch } = await importClientModule('src/documents/session_patch.ts');
  const documents = new Map(Object.entries(sessions));
  const frames = [];
  const waiters = [];
  const subscribers = new Map();
  const sockets = new Set();
  // The connection each frame came on, so that a request held back can be answered later.
  const senders = new WeakMap();

  const http = createServer(async (request, response) => {
    if (clientUrl !== undefined) {
      const answer = await fetch(`${clientUrl}${request.url}`);
      response.writeHead(answer.status, { 'content-type': answer.headers.get('content-type') ?? 'application/octet-stream' });
      response.end(Buffer.from(await answer.arrayBuffer()));
      return;
    }
    const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    let file = path.join(clientDir, pathname);
    if (!file.startsWith(clientDir) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = path.join(clientDir, 'index.html');
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  const wss = new WebSocketServer({ noServer: true });
  // While down, the server refuses every connection, as a stopped server would.
  let accepting = true;
  http.on('upgrade', (request, socket, head) => {
    if (!accepting || new URL(request.url, 'http://x').pathname !== '/ws') {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => wss.emit('connection', ws));
  });

  const send = (ws, message) => ws.send(JSON.stringify({ jsonrpc: '2.0', ...message }));
  const reply = (ws, frame, answer) => {
    if (frame.id === undefined) return;
    if ('error' in answer) send(ws, { id: frame.id, error: { code: answer.error.code ?? -32602, message: answer.error.message } });
    else send(ws, { id: frame.id, result: answer.result ?? null });
  };

  function defaultAnswer(ws, frame) {
    const params = frame.params ?? {};
    switch (frame.method) {
      case 'get_agents':
        return { result: ['claude-code'] };
      case 'get_cwd':
        return { result: '/work/app' };
      case 'get_sessions':
        return { result: { sessions: [], errors: [] } };
      case 'session.subscribe': {
        const document = documents.get(params.session_id);
        if (document === undefined) return { error: { message: 'The session does not exist.' } };
        if (!subscribers.has(params.session_id)) subscribers.set(params.session_id, new Set());
        subscribers.get(params.session_id).add(ws);
        // The reply comes first, then the whole document, as the real server sends them.
        reply(ws, frame, { result: { success: true } });
        send(ws, { method: 'session.patch', params: { session_id: params.session_id, patch: [{ op: 'replace', path: '', value: document }] } });
        return null;
      }
      case 'session.unsubscribe':
        subscribers.get(params.session_id)?.delete(ws);
        return { result: null };
      case 'session.read_file': {
        const file = files[params.path];
        return file === undefined ? { error: { message: 'Could not find the file.' } } : { result: file };
      }
      default:
        return { error: { code: -32601, message: 'The requested method is not available.' } };
    }
  }

  wss.on('connection', (ws) => {
    sockets.add(ws);
    ws.on('close', () => {
      sockets.delete(ws);
      for (const set of subscribers.values()) set.delete(ws);
    });
    ws.on('message', (data) => {
      const frame = JSON.parse(String(data));
      frames.push(frame);
      senders.set(frame, ws);
      for (const waiter of [...waiters]) {
        if (waiter.match(frame)) {
          waiters.splice(waiters.indexOf(waiter), 1);
          waiter.resolve(frame);
        }
      }
      const custom = onRequest?.(frame, server);
      const answer = custom ?? defaultAnswer(ws, frame);
      if (answer) reply(ws, frame, answer);
    });
  });

  await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));

  const server = {
    url: `http://127.0.0.1:${http.address().port}`,
    frames,
    /** Sends one patch to every page subscribed to the session. */
    patch(sessionId, patch) {
      documents.set(sessionId, applySessionPatch(documents.get(sessionId), { session_id: sessionId, patch }));
      const text = JSON.stringify({ jsonrpc: '2.0', method: 'session.patch', params: { session_id: sessionId, patch } });
      for (const ws of subscribers.get(sessionId) ?? []) ws.send(text);
    },
    /**
     * Resolves with the first frame, already received or still to come, for which
     * `match` holds; `after` skips the frames received before that count. A frame
     * that never comes rejects after `within` ms, naming the frames that did come,
     * so that a check fails instead of holding the run.
     */
    waitForFrame(match, { after = 0, what = 'the awaited frame', within = 30_000 } = {}) {
      const wanted = (frame) => frames.indexOf(frame) >= after && match(frame);
      const seen = frames.find(wanted);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const waiter = { match: wanted, resolve: (frame) => (clearTimeout(timer), resolve(frame)) };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          const sent = frames.slice(after).map((frame) => (frame.params?.text === undefined ? frame.method : `${frame.method} ${JSON.stringify(frame.params.text)}`));
          reject(new Error(`The page did not send ${what} within ${within / 1000} s; it sent: ${sent.join(', ') || 'nothing'}`));
        }, within);
        timer.unref();
        waiters.push(waiter);
      });
    },
    /** Answers a request that `onRequest` held back (by returning false). */
    answer(frame, answer) {
      reply(senders.get(frame), frame, answer);
    },
    subscriberCount: (sessionId) => subscribers.get(sessionId)?.size ?? 0,
    /** Drops every connection and refuses new ones until `comeBack`. */
    goDown() {
      accepting = false;
      for (const ws of sockets) ws.terminate();
    },
    comeBack() {
      accepting = true;
    },
    async close() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      await new Promise((resolve) => http.close(resolve));
    },
  };
  return server;
}
