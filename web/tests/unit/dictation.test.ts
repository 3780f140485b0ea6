import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EMPTY_DICTATION,
  dictationError,
  dictationPending,
  insertTranscript,
  jobToHandOff,
  withError,
  withJobs,
  type DictationJob,
  type DictationState,
} from '../../src/dictation/dictation_state';
import { levelOf, smoothedLevel, startFailureText } from '../../src/dictation/recorder';
import {
  MAX_RECORDING_BYTES,
  TRANSCRIPTION_ENDPOINTS,
  providerErrorText,
  recordingFileName,
  splitKeyTerms,
  transcribeRecording,
} from '../../src/dictation/transcription';
import { saveDictationKeys } from '../../src/store/dictation_keys';

const audio = () => new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 1, 2, 3])], { type: 'audio/webm;codecs=opus' });

function answer(status: number, body: unknown, statusText = '') {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, statusText });
}

describe('the requests to the providers', () => {
  const fetchMock = vi.fn();
  beforeEach(() => {
    localStorage.clear();
    saveDictationKeys({ elevenLabsApiKey: 'eleven-key', openAIApiKey: 'openai-key' });
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const sent = () => {
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    const form = init.body as FormData;
    const fields = [...form.entries()].map(([name, value]) => [name, typeof value === 'string' ? value : `file ${(value as File).name}`]);
    return { url, init, fields };
  };

  it('sends ElevenLabs the recording, every fixed field and the cleaned key terms, with the key in xi-api-key', async () => {
    fetchMock.mockResolvedValue(answer(200, { text: '  spoken words \n' }));
    const text = await transcribeRecording('elevenlabs', 'Asio,  Beast', audio(), new AbortController().signal);
    expect(text).toBe('spoken words');
    const { url, init, fields } = sent();
    expect(url).toBe(TRANSCRIPTION_ENDPOINTS.elevenlabs);
    expect(new URL(url).pathname).toBe('/v1/speech-to-text');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'xi-api-key': 'eleven-key' });
    expect(fields).toEqual([
      ['file', 'file dictation.webm'],
      ['model_id', 'scribe_v2'],
      ['language_code', 'eng'],
      ['tag_audio_events', 'false'],
      ['num_speakers', '1'],
      ['timestamps_granularity', 'none'],
      ['no_verbatim', 'true'],
      ['temperature', '0'],
      ['keyterms', 'Asio'],
      ['keyterms', 'Beast'],
    ]);
  });

  it('sends OpenAI the terms as stored as its prompt, and no prompt for blank terms', async () => {
    fetchMock.mockImplementation(async () => answer(200, { text: 'x' }));
    await transcribeRecording('openai', ' Asio, Beast ', audio(), new AbortController().signal);
    expect(sent().url).toBe(TRANSCRIPTION_ENDPOINTS.openai);
    expect(new URL(sent().url).pathname).toBe('/v1/audio/transcriptions');
    expect(sent().init.headers).toEqual({ Authorization: 'Bearer openai-key' });
    expect(sent().fields).toEqual([
      ['file', 'file dictation.webm'],
      ['model', 'gpt-transcribe'],
      ['prompt', ' Asio, Beast '],
    ]);
    fetchMock.mockClear();
    await transcribeRecording('openai', ' \n\t', audio(), new AbortController().signal);
    expect(sent().fields.map(([name]) => name)).toEqual(['file', 'model']);
  });

  it.each([
    ['a 401 with a detail object', answer(401, { detail: { status: 'invalid_api_key', message: 'Invalid key' } }), 'Invalid key'],
    ['a failure without words of its own', answer(503, 'busy', 'Service Unavailable'), 'The dictation provider returned 503 Service Unavailable'],
    ['a reply without text', answer(200, { words: [] }), 'No transcription was returned'],
    ['a reply whose text is blank', answer(200, { text: ' \n\t' }), 'No transcription was returned'],
    ['a reply that is not JSON', answer(200, 'plain'), 'No transcription was returned'],
  ])('fails on %s', async (_, response, message) => {
    fetchMock.mockResolvedValue(response);
    await expect(transcribeRecording('elevenlabs', '', audio(), new AbortController().signal)).rejects.toThrow(message);
  });

  it('refuses before any request: terms too long, a recording over 32 MB, no stored key', async () => {
    const signal = new AbortController().signal;
    await expect(transcribeRecording('openai', 'x'.repeat(100_001), audio(), signal)).rejects.toThrow('The dictation terms are too long');
    const large = new Blob([new Uint8Array(MAX_RECORDING_BYTES + 1)], { type: 'audio/webm' });
    await expect(transcribeRecording('openai', '', large, signal)).rejects.toThrow('The recording exceeds the 32 MB limit');
    saveDictationKeys({ openAIApiKey: '' });
    await expect(transcribeRecording('openai', '', audio(), signal)).rejects.toThrow('The selected dictation provider has no API key');
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('the texts around the requests', () => {
  it.each([
    ['a, b,,<c>', 1000, ['a', 'b', 'c']],
    ['one\r\ntwo, x  \t y', 1000, ['one two', 'x y']],
    ['a,b,c', 2, ['a', 'b']],
    [' , ,', 1000, []],
  ])('splits %j into key terms', (terms, max, expected) => {
    expect(splitKeyTerms(terms, max)).toEqual(expected);
  });

  it.each([
    [{ error: ' Bad audio ' }, 'Bad audio'],
    [{ detail: [{ msg: 'field required' }, { message: 'too short' }], message: 'Rejected' }, 'field required\ntoo short\nRejected'],
    [{ error: { message: 'quota' }, detail: '  ' }, 'quota'],
    [{ error: { code: 3 } }, ''],
    [['not', 'an object'], ''],
    [null, ''],
  ])('finds the provider words in %j', (reply, expected) => {
    expect(providerErrorText(reply)).toBe(expected);
  });

  it('names the recording after its type', () => {
    expect(['audio/ogg;codecs=opus', 'audio/mp4', 'audio/webm', ''].map(recordingFileName)).toEqual([
      'dictation.ogg',
      'dictation.mp4',
      'dictation.webm',
      'dictation.webm',
    ]);
  });

  it('words a failed start by what the browser said', () => {
    const named = (name: string) => Object.assign(new Error('x'), { name });
    expect(startFailureText(named('NotAllowedError'))).toMatch(/^Microphone access was denied/);
    expect(startFailureText(named('NotFoundError'))).toMatch(/^No microphone was found/);
    expect(startFailureText(new Error('This browser cannot record audio.'))).toMatch(/^Recording failed/);
  });

  it('meters silence as 0, a full-scale tone as 1, and falls more slowly than it rises', () => {
    expect(levelOf(new Float32Array(256))).toBe(0);
    expect(levelOf(new Float32Array(256).fill(1))).toBe(1);
    expect(smoothedLevel(0, 1)).toBeCloseTo(0.55);
    expect(smoothedLevel(1, 0)).toBeCloseTo(0.82);
  });
});

describe('the transcript in the draft and the order of the jobs', () => {
  it.each([
    ['abcdef', 3, 'abc xyz def'],
    ['abc ', 4, 'abc xyz'],
    ['', 0, 'xyz'],
    ['abc', 99, 'abc xyz'],
    ['line\n', 5, 'line\nxyz'],
    ['abc', 0, 'xyz abc'],
  ])('puts xyz into %j at %i', (draft, cursor, expected) => {
    expect(insertTranscript(draft, cursor, 'xyz')).toBe(expected);
  });

  const job = (id: string, extra: Partial<DictationJob> = {}): DictationJob => ({
    id,
    promptId: `p-${id}`,
    audio: audio(),
    cursor: 0,
    provider: 'elevenlabs',
    terms: '',
    running: false,
    handingOff: false,
    ...extra,
  });

  it('hands off results in the order of their recordings, past failed ones', () => {
    const done = { kind: 'success', text: 't' } as const;
    const failed = { kind: 'failure', message: 'm' } as const;
    expect(jobToHandOff([job('a', { running: true }), job('b', { result: done })])).toBeUndefined();
    expect(jobToHandOff([job('a', { result: failed }), job('b', { result: done })])?.id).toBe('b');
    expect(jobToHandOff([job('a', { result: done, handingOff: true }), job('b', { result: done })])).toBeUndefined();
  });

  it('shows the session error with the last failed job, and nothing while a job is on its way', () => {
    const failed = (message: string) => ({ kind: 'failure', message }) as const;
    let state = withJobs(EMPTY_DICTATION, 's', () => [job('a', { result: failed('first') }), job('b', { result: failed('second') })]);
    expect(dictationError(state, 's')).toEqual({ message: 'second', jobId: 'b' });
    state = withError(state, 's', 'No audio was recorded. Check the microphone and try again.');
    expect(dictationError(state, 's')).toEqual({ message: 'No audio was recorded. Check the microphone and try again.', jobId: 'b' });
    state = withJobs(state, 's', (jobs) => [...jobs, job('c', { running: true })]);
    expect(dictationError(state, 's')).toBeUndefined();
    expect(dictationError({ ...EMPTY_DICTATION, recording: { sessionId: 's', phase: 'recording' } }, 's')).toBeUndefined();
  });

  it.each<[string, () => DictationState, boolean]>([
    ['nothing at all', () => EMPTY_DICTATION, false],
    ['a recording still being made', () => ({ ...EMPTY_DICTATION, recording: { sessionId: 's', phase: 'recording' } }), false],
    ['the microphone being asked for', () => ({ ...EMPTY_DICTATION, recording: { sessionId: 's', phase: 'requesting_microphone' } }), false],
    ['its recording being transcribed', () => ({ ...EMPTY_DICTATION, recording: { sessionId: 's', phase: 'transcribing' } }), true],
    ["another session's recording being transcribed", () => ({ ...EMPTY_DICTATION, recording: { sessionId: 'other', phase: 'transcribing' } }), false],
    ['a job being transcribed', () => withJobs(EMPTY_DICTATION, 's', () => [job('a', { running: true })]), true],
    ['a transcript waiting for its turn', () => withJobs(EMPTY_DICTATION, 's', () => [job('a', { result: { kind: 'success', text: 't' } })]), true],
    ['only failed jobs', () => withJobs(EMPTY_DICTATION, 's', () => [job('a', { result: { kind: 'failure', message: 'm' } })]), false],
    ["another session's job", () => withJobs(EMPTY_DICTATION, 'other', () => [job('a', { running: true })]), false],
  ])('counts a dictated prompt of the session as on its way with %s', (_name, state, pending) => {
    expect(dictationPending(state(), 's')).toBe(pending);
  });
});
