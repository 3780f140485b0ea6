import { readDictationKeys } from '../store/dictation_keys';
import type { ClientSettings } from '../store/settings';

export type DictationProvider = ClientSettings['dictationProvider'];

export const MAX_TERMS_LENGTH = 100_000;
export const MAX_RECORDING_BYTES = 32 * 1024 * 1024;
export const TRANSCRIPTION_TIMEOUT_MS = 600_000;
export const MAX_ELEVENLABS_KEY_TERMS = 1_000;

/** Where the page sends a recording: straight to the provider, with the user's own key. */
export const TRANSCRIPTION_ENDPOINTS: Record<DictationProvider, string> = {
  elevenlabs: 'https://api.elevenlabs.io/v1/speech-to-text',
  openai: 'https://api.openai.com/v1/audio/transcriptions',
};

const PROVIDER_NAMES: Record<string, string> = { elevenlabs: 'ElevenLabs', openai: 'OpenAI' };

export function providerName(provider: string): string {
  return PROVIDER_NAMES[provider] ?? provider;
}

/** The terms as key terms: comma-separated, without angle brackets or line breaks, at most `max`. */
export function splitKeyTerms(terms: string, max: number): string[] {
  return terms
    .split(',')
    .map((piece) => piece.replace(/[<>\r\n]/g, ' ').trim().replace(/[ \t\r\n]+/g, ' '))
    .filter((piece) => piece !== '')
    .slice(0, max);
}

const RECORDING_TYPES = ['audio/webm;codecs=opus', 'audio/ogg;codecs=opus', 'audio/mp4;codecs=opus', 'audio/mp4'];

export function recordingMimeType(): string | undefined {
  if (typeof MediaRecorder === 'undefined') return undefined;
  return RECORDING_TYPES.find((type) => MediaRecorder.isTypeSupported(type));
}

export function recordingFileName(type: string): string {
  if (type.includes('ogg')) return 'dictation.ogg';
  if (type.includes('mp4')) return 'dictation.mp4';
  return 'dictation.webm';
}

/** The provider's own words for a failure: its `error`, `detail` and `message`, one per line. */
export function providerErrorText(reply: unknown): string {
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) return '';
  const record = reply as Record<string, unknown>;
  const texts: string[] = [];
  const take = (value: unknown) => {
    if (typeof value === 'string') texts.push(value.trim());
    else if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      const inner = value as Record<string, unknown>;
      const text = 'message' in inner ? inner.message : inner.msg;
      if (typeof text === 'string') texts.push(text.trim());
    }
  };
  for (const value of [record.error, record.detail, record.message]) {
    if (Array.isArray(value)) value.forEach(take);
    else take(value);
  }
  return texts.filter((text) => text !== '').join('\n');
}

function transcriptionForm(provider: DictationProvider, terms: string, audio: Blob): FormData {
  const form = new FormData();
  form.append('file', audio, recordingFileName(audio.type));
  if (provider === 'elevenlabs') {
    const fields: [string, string][] = [
      ['model_id', 'scribe_v2'],
      ['language_code', 'eng'],
      ['tag_audio_events', 'false'],
      ['num_speakers', '1'],
      ['timestamps_granularity', 'none'],
      ['no_verbatim', 'true'],
      ['temperature', '0'],
    ];
    for (const [name, value] of fields) form.append(name, value);
    for (const term of splitKeyTerms(terms, MAX_ELEVENLABS_KEY_TERMS)) form.append('keyterms', term);
  } else {
    form.append('model', 'gpt-transcribe');
    if (terms.trim() !== '') form.append('prompt', terms);
  }
  return form;
}

function authorization(provider: DictationProvider, key: string): Record<string, string> {
  return provider === 'elevenlabs' ? { 'xi-api-key': key } : { Authorization: `Bearer ${key}` };
}

/** Sends one recording to the provider; returns the trimmed transcript or throws with a text. */
export async function transcribeRecording(
  provider: DictationProvider,
  terms: string,
  audio: Blob,
  signal: AbortSignal,
): Promise<string> {
  if (terms.length > MAX_TERMS_LENGTH) throw new Error('The dictation terms are too long');
  if (audio.size > MAX_RECORDING_BYTES) {
    throw new Error(`The recording exceeds the ${MAX_RECORDING_BYTES / 1024 / 1024} MB limit`);
  }
  const keys = readDictationKeys();
  const key = provider === 'elevenlabs' ? keys.elevenLabsApiKey : keys.openAIApiKey;
  if (key === '') throw new Error('The selected dictation provider has no API key');

  const response = await fetch(TRANSCRIPTION_ENDPOINTS[provider], {
    method: 'POST',
    headers: authorization(provider, key),
    body: transcriptionForm(provider, terms, audio),
    signal: AbortSignal.any([signal, AbortSignal.timeout(TRANSCRIPTION_TIMEOUT_MS)]),
  });
  const reply: unknown = await response.json().catch(() => null);
  if (!response.ok) {
    throw new Error(providerErrorText(reply) || `The dictation provider returned ${response.status} ${response.statusText}`);
  }
  const text = (reply as { text?: unknown } | null)?.text;
  if (typeof reply !== 'object' || reply === null || typeof text !== 'string' || /^[ \t\r\n]*$/.test(text)) {
    throw new Error(providerErrorText(reply) || 'No transcription was returned');
  }
  return text.trim();
}
