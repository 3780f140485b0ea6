// Dictation and an approval answer through the real server: while the page waits for a
// recording's transcript, Q on the card that awaits approval must wait too, so that the
// dictated prompt ("wait, do not touch that file") reaches the server first. The
// speech-to-text provider is answered inside the browser; chromium's fake microphone
// records.
import path from 'node:path';
import { importClientModule } from '../../scripts/fake_ws_server.mjs';
import { assert, check, launchChromium, runAlone, webDir } from './check_runner.mjs';
import { claudeScenario, patchOperations, seen, startRealSession, storedTab } from './real_server_session.mjs';

const DICTATED = 'wait, do not touch that file';

/** Index of the first patch operation that matches, in the order the server published them. */
function firstOperation(notifications, match) {
  return patchOperations(notifications).findIndex(match);
}

export async function runRealServerDictationChecks({ binary }) {
  const { TRANSCRIPTION_ENDPOINTS } = await importClientModule('src/dictation/transcription.ts');
  const session = await startRealSession({ binary, scenario: claudeScenario([], { prompt_plays: [{ ask: true }] }), name: 'dictation' });
  const browser = await launchChromium({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
  try {
    await session.rpc.call('session.queue_message', { session_id: session.sessionId, text: 'Show me the files.', images: [] });
    const asking = (operation) => JSON.stringify(operation.value ?? null).includes('"needs_approval":true');
    await seen(() => patchOperations(session.rpc.notifications).some(asking), 'a tool message awaiting approval');

    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    await context.grantPermissions(['microphone'], { origin: session.url });
    await context.addInitScript(storedTab, {
      sessionId: session.sessionId,
      settings: { dictationProvider: 'elevenlabs', dictation: { elevenLabsApiKey: 'eleven-test-key' } },
    });
    // The provider answers only when the check lets it.
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'POST' };
    const transcriptions = [];
    let answerProvider;
    const providerMayAnswer = new Promise((resolve) => (answerProvider = resolve));
    await context.route(
      (url) => url.origin !== new URL(session.url).origin,
      async (route) => {
        const request = route.request();
        if (request.url() !== TRANSCRIPTION_ENDPOINTS.elevenlabs) return route.abort();
        if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
        transcriptions.push(request.url());
        await providerMayAnswer;
        return route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: JSON.stringify({ text: DICTATED }) });
      },
    );
    const page = await context.newPage();
    page.setDefaultTimeout(30_000);

    await check('real server: Q pressed while a recording is transcribed is answered only after the dictated prompt', async () => {
      await page.goto(session.url);
      await page.locator('.transcript[data-active] .allow-action:not([disabled])').waitFor();
      await page.keyboard.press('Space');
      await page.locator('.dictation-control[data-recording="true"]').waitFor();
      // The fake microphone plays a tone: once the meter moves, audio is being recorded.
      await page.waitForFunction(() => Number(document.querySelector('.dictation-control')?.style.getPropertyValue('--dictation-level') || 0) > 0);
      await page.keyboard.press('Space');
      const deadline = Date.now() + 30_000;
      while (transcriptions.length === 0) {
        assert(Date.now() < deadline, 'the recording never reached the provider');
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      // Q is handled as it is pressed; only then may the transcript come back.
      await page.keyboard.press('KeyQ');
      answerProvider();
      const queued = (operation) => operation.op === 'add' && operation.path === '/queue/-' && operation.value?.text === DICTATED;
      const answered = (operation) =>
        (operation.path.endsWith('/needs_approval') && operation.value === false) ||
        (operation.value?.type === 'tool' && operation.value.needs_approval === false && operation.value.completed !== undefined);
      await seen(() => firstOperation(session.rpc.notifications, queued) >= 0, 'the dictated prompt');
      await seen(() => firstOperation(session.rpc.notifications, answered) >= 0, 'the approval answer');
      const prompt = firstOperation(session.rpc.notifications, queued);
      const answer = firstOperation(session.rpc.notifications, answered);
      assert(prompt < answer, `the server took the approval answer (operation ${answer}) before the dictated prompt (operation ${prompt})`);
    });
    await context.close();
  } finally {
    await browser.close();
    await session.close();
  }
}

await runAlone(import.meta.url, () => runRealServerDictationChecks({ binary: path.resolve(webDir, process.env.TIDEWHARF_BIN ?? '../build/tidewharf') }));
