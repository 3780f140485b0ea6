// Dictation on the whole page, with chromium's fake microphone and the two
// speech-to-text providers answered inside the browser: the page records, sends the
// recording with the user's key to the provider's address, puts the transcript into
// the draft and sends it as a prompt to a fake server that speaks the real protocol.
// Nothing leaves the machine: every request to another host is answered here or refused.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { buildClient, importClientModule, startFakeServer } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone } from './check_runner.mjs';

const SESSION = 'claude-code/dictation';
const ELEVENLABS_KEY = 'eleven-test-key';
const OPENAI_KEY = 'openai-test-key';

function storedSettings({ session, provider, terms, keys }) {
  localStorage.setItem(
    'tidewharf',
    JSON.stringify({
      settings: {
        activeTab: session,
        themeMode: 'dark',
        dictationProvider: provider,
        terms,
        dictation: keys,
      },
      tabs: [{ session_id: session }],
    }),
  );
}

// Holds the microphone back until the check calls `__grantMicrophone`, and notes
// whether the page released the stream it got.
function slowMicrophone() {
  const native = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = (constraints) =>
    new Promise((resolve, reject) => {
      window.__grantMicrophone = () =>
        native(constraints).then((stream) => {
          window.__lateStream = stream;
          resolve(stream);
        }, reject);
    });
}

/** The fields of a multipart body: name, file name, content type and the raw bytes of each. */
function multipartFields(body, contentType) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType ?? '');
  if (!boundary) return [];
  const separator = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const fields = [];
  let start = body.indexOf(separator);
  while (start !== -1) {
    const next = body.indexOf(separator, start + separator.length);
    if (next === -1) break;
    const part = body.subarray(start + separator.length + 2, next - 2);
    const headerEnd = part.indexOf('\r\n\r\n');
    const headers = part.subarray(0, headerEnd).toString('latin1');
    fields.push({
      name: /name="([^"]*)"/.exec(headers)?.[1],
      fileName: /filename="([^"]*)"/.exec(headers)?.[1],
      type: /content-type:\s*([^\r\n]+)/i.exec(headers)?.[1],
      data: part.subarray(headerEnd + 4),
    });
    start = next;
  }
  return fields;
}

/** A WebM file (its EBML magic number) with at least one cluster of audio frames. */
function assertRecording(data) {
  assert(data.subarray(0, 4).toString('hex') === '1a45dfa3', `the file starts with ${data.subarray(0, 4).toString('hex')}`);
  assert(data.includes(Buffer.from('1f43b675', 'hex')), `the ${data.length} bytes hold no cluster of audio`);
}

export async function runFakeServerDictationChecks({ screenshotDir }) {
  const { fixtureSession } = await importClientModule('tests/pages/fixture_session.ts');
  const { TRANSCRIPTION_ENDPOINTS } = await importClientModule('src/dictation/transcription.ts');
  const fixture = fixtureSession();
  const document = {
    ...fixture,
    id: SESSION,
    agent: 'claude-code',
    title: 'Dictation',
    unread: false,
    queue: [],
    approval_mode: 'manual',
    threads: { main: { ...fixture.threads.main, is_thinking: false, can_stop: false, messages: fixture.threads.main.messages.slice(0, 2) } },
  };
  // Prompts the fake server refuses once, by their text.
  const refused = new Set();
  // Prompts left unanswered until the check answers them itself.
  const held = new Set();
  const clientDir = await buildClient();
  const server = await startFakeServer({
    clientDir,
    sessions: { [SESSION]: document },
    onRequest(frame) {
      if (frame.method !== 'session.queue_message') return undefined;
      if (refused.delete(frame.params.text)) return { error: { code: -32000, message: 'The agent is not accepting prompts.' } };
      if (held.delete(frame.params.text)) return false;
      return { result: null };
    },
  });
  const browser = await launchChromium({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });

  // The providers as the page meets them. Each request is kept; `answers` says what
  // the next ones get back.
  const received = [];
  const strayRequests = [];
  let answers = [];
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'POST' };
  const openPage = async ({ provider, terms = '', keys = { elevenLabsApiKey: ELEVENLABS_KEY, openAIApiKey: OPENAI_KEY }, holdMicrophone = false }) => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    if (holdMicrophone) await context.addInitScript(slowMicrophone);
    await context.grantPermissions(['microphone'], { origin: server.url });
    await context.addInitScript(storedSettings, { session: SESSION, provider, terms, keys });
    await context.route(
      (url) => url.origin !== server.url,
      async (route) => {
        const request = route.request();
        const endpoint = Object.entries(TRANSCRIPTION_ENDPOINTS).find(([, address]) => address === request.url());
        if (endpoint === undefined) {
          strayRequests.push(request.url());
          await route.abort();
          return;
        }
        if (request.method() === 'OPTIONS') {
          await route.fulfill({ status: 204, headers: cors });
          return;
        }
        received.push({ provider: endpoint[0], method: request.method(), headers: await request.allHeaders(), body: request.postDataBuffer() });
        const answer = answers.shift() ?? { status: 500, json: { detail: 'No answer was prepared.' } };
        await route.fulfill({ status: answer.status, headers: cors, contentType: 'application/json', body: JSON.stringify(answer.json) });
      },
    );
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(server.url);
    await page.locator('.session-bar .dictation-control').waitFor();
    return { context, page, errors };
  };
  const button = (page) => page.locator('.dictation-control');
  const recordingShown = (page, value) => page.locator(`.dictation-control[data-recording="${value}"]`).waitFor();
  // The fake microphone plays a tone: once the level meter moves, audio is being recorded.
  const heard = async (page) => {
    await recordingShown(page, 'true');
    await page.waitForFunction(() => Number(document.querySelector('.dictation-control')?.style.getPropertyValue('--dictation-level') || 0) > 0);
  };
  const promptFrame = (text, after) =>
    server.waitForFrame((f) => f.method === 'session.queue_message' && f.params.text === text, { after, what: `the prompt ${JSON.stringify(text)}` });
  const audioOf = (request) => {
    const fields = multipartFields(request.body, request.headers['content-type']);
    return { fields, file: fields.find((field) => field.name === 'file') };
  };

  try {
    await check('dictation: Space records the fake microphone, Space again sends it to ElevenLabs with the key, and the transcript goes out as the prompt', async () => {
      const { context, page, errors } = await openPage({ provider: 'elevenlabs', terms: 'Tidewharf, <JSON>-RPC,, Asio' });
      answers = [{ status: 200, json: { text: '  hello from the fake microphone \n' } }];
      const before = server.frames.length;
      await page.keyboard.press('Space');
      await heard(page);
      assert((await button(page).getAttribute('aria-label')) === 'Stop recording', 'the button does not offer to stop');
      if (screenshotDir) {
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, 'dictation-recording-dark.png') });
      }
      await page.keyboard.press('Space');
      const frame = await promptFrame('hello from the fake microphone', before);
      assert(frame.params.session_id === SESSION, `the prompt went to ${frame.params.session_id}`);
      assert(received.length === 1, `the provider saw ${received.length} requests`);
      const [request] = received;
      assert(request.provider === 'elevenlabs' && request.method === 'POST', `${request.method} to ${request.provider}`);
      assert(request.headers['xi-api-key'] === ELEVENLABS_KEY, `xi-api-key ${request.headers['xi-api-key']}`);
      assert(request.headers.authorization === undefined, 'an Authorization header went to ElevenLabs');
      const { fields, file } = audioOf(request);
      const text = (name) => fields.filter((field) => field.name === name).map((field) => field.data.toString());
      assert(file?.fileName === 'dictation.webm' && /^audio\/webm/.test(file.type ?? ''), `file ${file?.fileName} of ${file?.type}`);
      assertRecording(file.data);
      const expected = {
        model_id: ['scribe_v2'],
        language_code: ['eng'],
        tag_audio_events: ['false'],
        num_speakers: ['1'],
        timestamps_granularity: ['none'],
        no_verbatim: ['true'],
        temperature: ['0'],
        keyterms: ['Tidewharf', 'JSON -RPC', 'Asio'],
      };
      for (const [name, values] of Object.entries(expected)) {
        assert(JSON.stringify(text(name)) === JSON.stringify(values), `${name} is ${JSON.stringify(text(name))}`);
      }
      await recordingShown(page, 'false');
      await page.locator('[data-message-id]').first().waitFor();
      assert(strayRequests.length === 0, `requests left for ${strayRequests.join(', ')}`);
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
      await context.close();
    });

    await check('dictation: with OpenAI the transcript goes in at the caret of the draft, with the Bearer key and no prompt for blank terms', async () => {
      const { context, page } = await openPage({ provider: 'openai', terms: '  \n ' });
      received.length = 0;
      answers = [{ status: 200, json: { text: 'xyz' } }];
      await page.locator('.mode-switch').click();
      await page.keyboard.type('abcdef');
      for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowLeft');
      await page.locator('.mode-switch').click();
      await page.waitForFunction(() => document.documentElement.dataset.inputMode === 'command');
      const before = server.frames.length;
      await button(page).click();
      await heard(page);
      await button(page).click();
      await promptFrame('abc xyz def', before);
      // Confirmed, the prompt takes the draft it carried with it.
      await page.locator('textarea[aria-label="Prompt"]').waitFor({ state: 'detached' });
      const [request] = received;
      assert(request.provider === 'openai' && request.method === 'POST', `${request.method} to ${request.provider}`);
      assert(request.headers.authorization === `Bearer ${OPENAI_KEY}`, `Authorization ${request.headers.authorization}`);
      const { fields, file } = audioOf(request);
      const names = fields.map((field) => field.name);
      assert(JSON.stringify(names) === '["file","model"]', `fields ${names}`);
      assert(fields[1].data.toString() === 'gpt-transcribe', `model ${fields[1].data}`);
      assertRecording(file.data);
      await context.close();
    });

    await check('dictation: a provider refusal shows its text with Retry, and Retry sends the same recording again', async () => {
      const { context, page } = await openPage({ provider: 'elevenlabs' });
      received.length = 0;
      answers = [
        { status: 401, json: { detail: { status: 'invalid_api_key', message: 'Invalid key' } } },
        { status: 200, json: { text: 'second time lucky' } },
      ];
      const before = server.frames.length;
      await page.keyboard.press('Space');
      await heard(page);
      await page.keyboard.press('Space');
      const error = page.locator('.dictation-error');
      await error.locator('span:text-is("ElevenLabs: Invalid key")').waitFor();
      await error.locator('button:text-is("Retry")').click();
      await promptFrame('second time lucky', before);
      await error.waitFor({ state: 'detached' });
      assert(received.length === 2, `the provider saw ${received.length} requests`);
      const first = audioOf(received[0]).file.data;
      const second = audioOf(received[1]).file.data;
      assert(first.equals(second), 'Retry sent another recording');
      await context.close();
    });

    await check('dictation: a dictated prompt the server refuses keeps its transcript, and Retry sends it again without the provider', async () => {
      const { context, page } = await openPage({ provider: 'elevenlabs' });
      received.length = 0;
      answers = [{ status: 200, json: { text: 'not now please' } }];
      refused.add('not now please');
      const before = server.frames.length;
      await page.keyboard.press('Space');
      await heard(page);
      await page.keyboard.press('Space');
      const first = await promptFrame('not now please', before);
      const error = page.locator('.dictation-error');
      await error.locator('span:text-is("The agent is not accepting prompts.")').waitFor();
      await error.locator('button:text-is("Retry")').click();
      const again = await promptFrame('not now please', server.frames.indexOf(first) + 1);
      assert(again.id === first.id, `the prompt went out again under ${again.id}, not ${first.id}`);
      await error.waitFor({ state: 'detached' });
      assert(received.length === 1, `the provider saw ${received.length} requests`);
      await context.close();
    });

    await check('dictation: a second recording waits until the first prompt is confirmed, then goes into the draft as it stands', async () => {
      const { context, page } = await openPage({ provider: 'elevenlabs' });
      received.length = 0;
      answers = [{ status: 200, json: { text: 'first words' } }, { status: 200, json: { text: 'second words' } }];
      held.add('first words');
      const before = server.frames.length;
      await page.keyboard.press('Space');
      await heard(page);
      await page.keyboard.press('Space');
      const first = await promptFrame('first words', before);
      await page.keyboard.press('Space');
      await heard(page);
      await page.keyboard.press('Space');
      // The second transcript is back while the first prompt is still unconfirmed.
      await page.locator('.dictation-control[data-recording="false"][data-transcribing="false"]').waitFor();
      assert(received.length === 2, `the provider saw ${received.length} requests`);
      const waiting = server.frames.slice(before).filter((f) => f.method === 'session.queue_message').map((f) => f.params.text);
      assert(JSON.stringify(waiting) === '["first words"]', `sent ${JSON.stringify(waiting)} before the first was confirmed`);
      server.answer(first, { result: null });
      const second = await promptFrame('second words', server.frames.indexOf(first) + 1);
      assert(second.id !== first.id, 'the second prompt reused the first id');
      await context.close();
    });

    await check('dictation: Space without a key for the chosen provider opens the settings with the caret in the key field', async () => {
      const { context, page } = await openPage({ provider: 'openai', keys: { elevenLabsApiKey: ELEVENLABS_KEY, openAIApiKey: '' } });
      await page.keyboard.press('Space');
      await page.locator('aside.settings-panel').waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'OpenAI API key');
      const shown = await button(page).evaluate((control) => ({ ...control.dataset }));
      assert(shown.recording === 'false' && shown.requestingMicrophone === 'false', `the button shows ${JSON.stringify(shown)}`);
      await context.close();
    });

    await check('dictation: Space while the microphone is being asked for does nothing, E cancels, and a late microphone is let go', async () => {
      const { context, page } = await openPage({ provider: 'elevenlabs', holdMicrophone: true });
      await page.keyboard.press('Space');
      await page.locator('.dictation-control[data-requesting-microphone="true"]').waitFor();
      await page.keyboard.press('Space');
      const label = await button(page).getAttribute('aria-label');
      assert(label === 'Stop recording', `while asking, the button says ${label}`);
      assert((await button(page).getAttribute('data-requesting-microphone')) === 'true', 'a second Space ended the request');
      await page.keyboard.press('e');
      await page.locator('.dictation-control[data-requesting-microphone="false"][data-recording="false"]').waitFor();
      await page.evaluate(() => window.__grantMicrophone());
      await page.waitForFunction(() => window.__lateStream?.getTracks().every((track) => track.readyState === 'ended'));
      assert((await button(page).getAttribute('data-recording')) === 'false', 'the late microphone started a recording');
      await context.close();
    });

    await check('dictation: E while recording cancels it, and nothing is sent anywhere', async () => {
      const { context, page, errors } = await openPage({ provider: 'elevenlabs' });
      received.length = 0;
      const before = server.frames.length;
      await page.keyboard.press('Space');
      await recordingShown(page, 'true');
      await page.keyboard.press('e');
      await recordingShown(page, 'false');
      assert((await button(page).getAttribute('data-transcribing')) === 'false', 'the cancelled recording is being transcribed');
      // A frame the page sends now arrives after anything the cancelled recording could have sent.
      await page.keyboard.press('a');
      await server.waitForFrame((f) => f.method === 'session.queue_message', { after: before, what: 'the approval switch' });
      const prompts = server.frames.slice(before).filter((f) => f.method === 'session.queue_message').map((f) => f.params.text);
      assert(JSON.stringify(prompts) === '["/approval auto"]', `sent ${JSON.stringify(prompts)}`);
      assert(received.length === 0, `the provider saw ${received.length} requests`);
      assert(errors.length === 0, `page errors:\n${errors.join('\n')}`);
      await context.close();
    });

    await check('dictation: Space in the prompt field types a blank and starts no recording', async () => {
      const { context, page } = await openPage({ provider: 'elevenlabs' });
      await page.locator('.mode-switch').click();
      const prompt = page.locator('textarea[aria-label="Prompt"]');
      await prompt.waitFor();
      await page.keyboard.type('a b');
      assert((await prompt.inputValue()) === 'a b', `the field holds ${JSON.stringify(await prompt.inputValue())}`);
      const shown = await button(page).evaluate((control) => ({ ...control.dataset }));
      assert(shown.recording === 'false' && shown.requestingMicrophone === 'false', `the button shows ${JSON.stringify(shown)}`);
      await context.close();
    });
  } finally {
    await browser.close();
    await server.close();
  }
}

// Run alone: node tests/e2e/fake_server_dictation.mjs
await runAlone(import.meta.url, () => runFakeServerDictationChecks({ screenshotDir: process.env.TIDEWHARF_SCREENSHOTS }));
