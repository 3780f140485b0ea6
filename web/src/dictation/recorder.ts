import { MICROPHONE_DENIED, NO_MICROPHONE, RECORDING_FAILED } from './dictation_state';
import { recordingMimeType } from './transcription';

const SLICE_MS = 250;
const BITS_PER_SECOND = 32_000;

/** The microphone as dictation wants it: one channel, as the speaker said it. */
export function requestMicrophone(): Promise<MediaStream> {
  if (typeof navigator === 'undefined' || !navigator.mediaDevices?.getUserMedia || typeof MediaRecorder === 'undefined') {
    return Promise.reject(new Error('This browser cannot record audio.'));
  }
  return navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, autoGainControl: false, echoCancellation: false, noiseSuppression: false },
    video: false,
  });
}

export function releaseMicrophone(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

/** Why the microphone or the recorder could not start, in the user's words. */
export function startFailureText(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError') return MICROPHONE_DENIED;
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return NO_MICROPHONE;
  return RECORDING_FAILED;
}

export type Recorder = {
  recorder: MediaRecorder;
  chunks: Blob[];
  /** Set when the recorder reported an error. */
  failed: boolean;
};

/**
 * Starts recording the stream in quarter-second slices. `onFirstAudio` runs once with
 * the first slice that holds audio; `onStop` once the recorder has delivered it all.
 */
export function startRecorder(stream: MediaStream, onFirstAudio: () => void, onStop: (recorder: Recorder) => void): Recorder {
  const mimeType = recordingMimeType();
  const recorder = new MediaRecorder(stream, { ...(mimeType === undefined ? {} : { mimeType }), audioBitsPerSecond: BITS_PER_SECOND });
  const state: Recorder = { recorder, chunks: [], failed: false };
  let heard = false;
  recorder.addEventListener('dataavailable', (event) => {
    if (event.data.size === 0) return;
    state.chunks.push(event.data);
    if (!heard) {
      heard = true;
      onFirstAudio();
    }
  });
  recorder.addEventListener('error', () => {
    state.failed = true;
  });
  recorder.addEventListener('stop', () => onStop(state));
  recorder.start(SLICE_MS);
  return state;
}

/** The recording as one object, typed by the recorder, else by its first slice. */
export function recordingOf({ recorder, chunks }: Recorder): Blob {
  const type = recorder.mimeType || chunks[0]?.type || 'audio/webm';
  return new Blob(chunks, { type });
}

/** Stops the recorder and drops its slices; its owner ignores whatever it still delivers. */
export function discardRecorder(state: Recorder | null): void {
  if (state === null) return;
  state.chunks = [];
  if (state.recorder.state !== 'inactive') state.recorder.stop();
}

/** The level of a waveform as 0 to 1: its loudness in decibels, -60 dB and below being 0. */
export function levelOf(samples: Float32Array): number {
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  const rms = Math.sqrt(sum / Math.max(samples.length, 1));
  const decibels = 20 * Math.log10(rms);
  return Math.min(1, Math.max(0, (decibels + 60) / 50));
}

/** Moves the shown level toward the heard one: quickly when rising, slowly when falling. */
export function smoothedLevel(shown: number, heard: number): number {
  return shown + (heard - shown) * (heard > shown ? 0.55 : 0.18);
}

/**
 * Shows the stream's level on `target` as `--dictation-level`, in quarters, once per
 * animation frame; returns the function that stops it. A meter that cannot start
 * leaves the recording alone.
 */
export function startLevelMeter(stream: MediaStream, target: () => HTMLElement | null): () => void {
  let context: AudioContext;
  let analyser: AnalyserNode;
  try {
    context = new AudioContext();
    analyser = context.createAnalyser();
    analyser.fftSize = 256;
    context.createMediaStreamSource(stream).connect(analyser);
  } catch {
    return () => undefined;
  }
  const samples = new Float32Array(256);
  let shown = 0;
  let frame = requestAnimationFrame(function step() {
    analyser.getFloatTimeDomainData(samples);
    shown = smoothedLevel(shown, levelOf(samples));
    target()?.style.setProperty('--dictation-level', String(Math.round(shown * 4) / 4));
    frame = requestAnimationFrame(step);
  });
  return () => {
    cancelAnimationFrame(frame);
    void context.close().catch(() => undefined);
    target()?.style.removeProperty('--dictation-level');
  };
}
