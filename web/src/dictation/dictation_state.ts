import type { DictationProvider } from './transcription';

export const RECORDING_FAILED = 'Recording failed. Check the microphone and try again.';
export const NO_AUDIO = 'No audio was recorded. Check the microphone and try again.';
export const MICROPHONE_DENIED = 'Microphone access was denied. Allow microphone access in the browser and try again.';
export const NO_MICROPHONE = 'No microphone was found. Connect a microphone and try again.';

export type RecordingPhase = 'requesting_microphone' | 'recording' | 'transcribing';
export type RecordingState = { sessionId: string; phase: RecordingPhase };

export type DictationResult = { kind: 'success'; text: string } | { kind: 'failure'; message: string; text?: string };

export type DictationJob = {
  id: string;
  promptId: string;
  audio: Blob;
  cursor: number;
  provider: DictationProvider;
  terms: string;
  running: boolean;
  handingOff: boolean;
  controller?: AbortController;
  result?: DictationResult;
};

export type DictationState = {
  errors: ReadonlyMap<string, string>;
  jobs: ReadonlyMap<string, readonly DictationJob[]>;
  recording: RecordingState | null;
};

export const EMPTY_DICTATION: DictationState = { errors: new Map(), jobs: new Map(), recording: null };

export type DictationViewState = { requesting_microphone: boolean; recording: boolean; transcribing: boolean };
export type DictationError = { message: string; jobId?: string };

export function withError(state: DictationState, sessionId: string, text: string | undefined): DictationState {
  if (state.errors.get(sessionId) === text) return state;
  const errors = new Map(state.errors);
  if (text === undefined) errors.delete(sessionId);
  else errors.set(sessionId, text);
  return { ...state, errors };
}

/** The session's job list after `change`; an emptied list goes. */
export function withJobs(
  state: DictationState,
  sessionId: string,
  change: (jobs: readonly DictationJob[]) => readonly DictationJob[],
): DictationState {
  const jobs = new Map(state.jobs);
  const next = change(state.jobs.get(sessionId) ?? []);
  if (next.length === 0) jobs.delete(sessionId);
  else jobs.set(sessionId, next);
  return { ...state, jobs };
}

export function withJob(state: DictationState, sessionId: string, jobId: string, change: (job: DictationJob) => DictationJob): DictationState {
  return withJobs(state, sessionId, (jobs) => jobs.map((job) => (job.id === jobId ? change(job) : job)));
}

export function findJob(state: DictationState, sessionId: string, jobId: string): DictationJob | undefined {
  return state.jobs.get(sessionId)?.find((job) => job.id === jobId);
}

export function dictationViewState(state: DictationState, sessionId: string): DictationViewState {
  const phase = state.recording?.phase;
  return {
    requesting_microphone: phase === 'requesting_microphone',
    recording: phase === 'recording',
    transcribing: phase === 'transcribing' || (state.jobs.get(sessionId) ?? []).some((job) => job.running),
  };
}

export function dictationError(state: DictationState, sessionId: string): DictationError | undefined {
  const jobs = state.jobs.get(sessionId) ?? [];
  if (state.recording?.sessionId === sessionId || jobs.some((job) => job.running || job.handingOff)) return undefined;
  const failed = jobs.filter((job) => job.result?.kind === 'failure').at(-1);
  const error = state.errors.get(sessionId);
  if (error !== undefined) return failed === undefined ? { message: error } : { message: error, jobId: failed.id };
  if (failed?.result?.kind === 'failure') return { message: failed.result.message, jobId: failed.id };
  return undefined;
}

/**
 * Whether a dictated prompt of the session is still to come from the dictation itself:
 * its recording is being transcribed, or one of its jobs has not failed (running,
 * waiting for its turn, or being handed to the outbox).
 */
export function dictationPending(state: DictationState, sessionId: string): boolean {
  if (state.recording?.sessionId === sessionId && state.recording.phase === 'transcribing') return true;
  return (state.jobs.get(sessionId) ?? []).some((job) => job.result?.kind !== 'failure');
}

/** The first job whose turn it is to be sent: results go out in the order of their recordings. */
export function jobToHandOff(jobs: readonly DictationJob[]): DictationJob | undefined {
  const first = jobs.find((job) => job.result?.kind !== 'failure');
  return first?.result?.kind === 'success' && !first.handingOff ? first : undefined;
}

/** The draft with a transcript put in at `cursor`, a blank between it and any word it touches. */
export function insertTranscript(draft: string, cursor: number, text: string): string {
  const at = Math.max(0, Math.min(cursor, draft.length));
  const before = draft.slice(0, at);
  const after = draft.slice(at);
  const lead = before !== '' && !/[ \t\r\n]$/.test(before) ? ' ' : '';
  const trail = after !== '' && !/^[ \t\r\n]/.test(after) ? ' ' : '';
  return `${before}${lead}${text}${trail}${after}`;
}
