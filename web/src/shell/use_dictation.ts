import { useCallback, useEffect, useRef, type RefObject } from 'react';
import {
  EMPTY_DICTATION,
  NO_AUDIO,
  RECORDING_FAILED,
  findJob,
  insertTranscript,
  jobToHandOff,
  withError,
  withJob,
  withJobs,
  type DictationJob,
  type DictationState,
} from '../dictation/dictation_state';
import {
  discardRecorder,
  recordingOf,
  releaseMicrophone,
  requestMicrophone,
  startFailureText,
  startLevelMeter,
  startRecorder,
  type Recorder,
} from '../dictation/recorder';
import { providerName, transcribeRecording } from '../dictation/transcription';
import { errorMessage } from '../protocol/error_text';
import { newId } from '../protocol/new_id';
import { PROMPT_TOO_LARGE, outboxEntryOf } from '../outbox/outbox';
import { openSettingsPanel } from '../settings/settings_panel';
import { EMPTY_DRAFT, NEW_SESSION, findSession } from '../state/client_state';
import { useLatestState } from '../state/use_latest_state';
import { readDictationKeys } from '../store/dictation_keys';
import type { ClientSettings } from '../store/settings';
import type { DictationSettled, PromptOutbox } from './use_outbox';
import type { ShellCore } from './use_shell_core';

export type Dictation = {
  state: DictationState;
  stateRef: RefObject<DictationState>;
  startRecording: () => void;
  stopRecording: () => void;
  cancelRecording: () => void;
  transcribeJob: (sessionId: string, jobId: string) => void;
  discardDictationJob: (sessionId: string, jobId: string) => void;
  /** The dictation button, on which the level meter shows. */
  buttonRef: RefObject<HTMLButtonElement | null>;
};

type DictationDeps = {
  core: Pick<ShellCore, 'state' | 'stateRef' | 'dispatch' | 'connection'>;
  outbox: PromptOutbox;
  settings: ClientSettings;
  /** Filled here: the outbox calls it when a dictated prompt leaves it. */
  settled: RefObject<DictationSettled>;
};

/**
 * Dictation: the page records the microphone, sends the recording straight to the
 * chosen speech-to-text provider with the user's key, puts the transcript into the
 * session's draft at the caret of the moment recording began and sends the draft.
 * The server takes no part. Each recording becomes a job of its session; results go
 * out in the order of their recordings, one prompt of a session at a time.
 */
export function useDictation({ core, outbox, settings, settled }: DictationDeps): Dictation {
  const { stateRef: clientRef, dispatch } = core;
  const [state, update, stateRef] = useLatestState<DictationState>(() => EMPTY_DICTATION);
  const latest = useRef({ outbox, settings });
  latest.current = { outbox, settings };
  const buttonRef = useRef<HTMLButtonElement | null>(null);

  // One recording at a time; its generation number makes the events of an abandoned
  // one (a microphone granted late, a recorder stopping late) harmless.
  const generation = useRef(0);
  const stream = useRef<MediaStream | null>(null);
  const recorder = useRef<Recorder | null>(null);
  const stopMeter = useRef<() => void>(() => undefined);
  const begun = useRef<{ provider: ClientSettings['dictationProvider']; terms: string; cursor: number } | null>(null);

  const dropDeferredAnswer = useCallback(
    (sessionId: string) => dispatch({ type: 'drop-dictated-permission-decisions', sessionId }),
    [dispatch],
  );

  const release = useCallback(() => {
    stopMeter.current();
    stopMeter.current = () => undefined;
    releaseMicrophone(stream.current);
    stream.current = null;
  }, []);

  const cancelRecording = useCallback(() => {
    generation.current += 1;
    discardRecorder(recorder.current);
    recorder.current = null;
    release();
    update((current) => (current.recording === null ? current : { ...current, recording: null }));
  }, [release, update]);

  const handOffDictation = useCallback(
    (sessionId: string) => {
      if (outboxEntryOf(latest.current.outbox.outboxRef.current, sessionId) !== undefined) return;
      if (findSession(clientRef.current, sessionId) === undefined) return;
      const job = jobToHandOff(stateRef.current.jobs.get(sessionId) ?? []);
      if (job === undefined || job.result?.kind !== 'success') return;
      const draft = clientRef.current.drafts.get(sessionId) ?? EMPTY_DRAFT;
      const text = insertTranscript(draft.text, job.cursor, job.result.text);
      // The draft itself stays as the user left it: the prompt carries it with the
      // transcript, a confirmation empties it, and a refusal leaves it for a Retry.
      update((current) => withJob(current, sessionId, job.id, (j) => ({ ...j, handingOff: true })));
      const sent = latest.current.outbox.sendPrompt(sessionId, text, { restoreDraft: true, promptId: job.promptId, dictationId: job.id });
      if (sent) return;
      // A prompt of the session already on its way: the job waits for the next occasion.
      // Otherwise the prompt is too large (its images) and the outbox has said so once:
      // the job fails with its text, and only the user's Retry tries again.
      const waiting = outboxEntryOf(latest.current.outbox.outboxRef.current, sessionId) !== undefined;
      const result = { kind: 'failure', message: PROMPT_TOO_LARGE, text: job.result.text } as const;
      update((current) => withJob(current, sessionId, job.id, (j) => ({ ...j, handingOff: false, ...(waiting ? {} : { result }) })));
    },
    [stateRef, clientRef, update],
  );

  const transcribeJob = useCallback(
    (sessionId: string, jobId: string) => {
      const job = findJob(stateRef.current, sessionId, jobId);
      if (job === undefined || job.running || job.handingOff) return;
      const controller = new AbortController();
      update((current) => {
        const cleared = withError(current, sessionId, undefined);
        return withJob(cleared, sessionId, jobId, ({ result: _, ...rest }) => ({ ...rest, controller, running: true }));
      });
      const known = job.result?.text;
      const transcript = known !== undefined ? Promise.resolve(known) : transcribeRecording(job.provider, job.terms, job.audio, controller.signal);
      void transcript
        .then(
          (text): DictationJob['result'] => ({ kind: 'success', text }),
          (error: unknown): DictationJob['result'] => ({ kind: 'failure', message: `${providerName(job.provider)}: ${errorMessage(error)}` }),
        )
        .then((result) => {
          if (findJob(stateRef.current, sessionId, jobId) === undefined) return;
          if (result?.kind === 'failure') dropDeferredAnswer(sessionId);
          update((current) => withJob(current, sessionId, jobId, ({ controller: _, ...rest }) => ({ ...rest, running: false, result })));
          handOffDictation(sessionId);
        });
    },
    [stateRef, update, dropDeferredAnswer, handOffDictation],
  );

  const finishRecording = useCallback(
    (sessionId: string, mine: number, delivered: Recorder) => {
      // A recorder abandoned earlier stops late: what it holds is dropped, and the
      // microphone it let go of may already serve the next recording.
      if (generation.current !== mine) return;
      const audio = recordingOf(delivered);
      release();
      recorder.current = null;
      if (stateRef.current.recording === null) return;
      const failed = delivered.failed;
      if (failed || audio.size === 0) dropDeferredAnswer(sessionId);
      const origin = begun.current!;
      if (audio.size === 0) {
        update((current) => ({ ...withError(current, sessionId, failed ? RECORDING_FAILED : NO_AUDIO), recording: null }));
        return;
      }
      const job: DictationJob = {
        id: newId(),
        promptId: newId(),
        audio,
        cursor: origin.cursor,
        provider: origin.provider,
        terms: origin.terms,
        running: false,
        handingOff: false,
        ...(failed ? { result: { kind: 'failure', message: RECORDING_FAILED } as const } : {}),
      };
      update((current) => ({ ...withJobs(current, sessionId, (jobs) => [...jobs, job]), recording: null }));
      if (!failed) transcribeJob(sessionId, job.id);
    },
    [stateRef, update, release, dropDeferredAnswer, transcribeJob],
  );

  const startRecording = useCallback(() => {
    const client = clientRef.current;
    const sessionId = client.activeId;
    if (stateRef.current.recording !== null || sessionId === NEW_SESSION || findSession(client, sessionId) === undefined) return;
    const { dictationProvider: provider, terms } = latest.current.settings;
    const keys = readDictationKeys();
    if ((provider === 'elevenlabs' ? keys.elevenLabsApiKey : keys.openAIApiKey) === '') {
      openSettingsPanel('dictation-api-key');
      return;
    }
    const field = document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Prompt"]');
    const draft = client.drafts.get(sessionId) ?? EMPTY_DRAFT;
    begun.current = { provider, terms, cursor: field?.selectionStart ?? draft.text.length };
    generation.current += 1;
    const mine = generation.current;
    update((current) => ({ ...withError(current, sessionId, undefined), recording: { sessionId, phase: 'requesting_microphone' } }));

    const failStart = (error: unknown) => {
      if (generation.current !== mine) return;
      cancelRecording();
      dropDeferredAnswer(sessionId);
      update((current) => withError(current, sessionId, startFailureText(error)));
    };
    requestMicrophone().then((microphone) => {
      if (generation.current !== mine || stateRef.current.recording === null) {
        releaseMicrophone(microphone);
        return;
      }
      stream.current = microphone;
      try {
        recorder.current = startRecorder(
          microphone,
          () => {
            if (generation.current !== mine) return;
            // Speech has begun: the failures of earlier attempts are over.
            update((current) => withError(withJobs(current, sessionId, (jobs) => jobs.filter((job) => job.result?.kind !== 'failure')), sessionId, undefined));
          },
          (delivered) => finishRecording(sessionId, mine, delivered),
        );
      } catch (error) {
        failStart(error);
        return;
      }
      stopMeter.current = startLevelMeter(microphone, () => buttonRef.current);
      update((current) => ({ ...current, recording: { sessionId, phase: 'recording' } }));
    }, failStart);
  }, [clientRef, stateRef, update, cancelRecording, dropDeferredAnswer, finishRecording]);

  const stopRecording = useCallback(() => {
    const recording = stateRef.current.recording;
    if (recording?.phase !== 'recording' || recorder.current === null) return;
    update((current) => ({ ...current, recording: { ...recording, phase: 'transcribing' } }));
    recorder.current.recorder.stop();
  }, [stateRef, update]);

  const discardDictationJob = useCallback(
    (sessionId: string, jobId: string) => {
      const job = findJob(stateRef.current, sessionId, jobId);
      if (job === undefined || job.running) return;
      update((current) => withJobs(current, sessionId, (jobs) => jobs.filter((j) => j.id !== jobId)));
      dropDeferredAnswer(sessionId);
      handOffDictation(sessionId);
    },
    [stateRef, update, dropDeferredAnswer, handOffDictation],
  );

  // The outbox reports each dictated prompt: confirmed, it takes its job with it;
  // refused, the job keeps its text so that Retry sends the same again.
  settled.current = (sessionId, dictationId, refusal) => {
    if (refusal === undefined) {
      update((current) => withJobs(current, sessionId, (jobs) => jobs.filter((job) => job.id !== dictationId)));
    } else {
      update((current) =>
        withJob(current, sessionId, dictationId, (job) => ({
          ...job,
          handingOff: false,
          result: { kind: 'failure', message: refusal, ...(job.result?.kind === 'success' ? { text: job.result.text } : {}) },
        })),
      );
    }
  };

  // Results waiting for their turn go out whenever the page or the outbox has moved on.
  const connected = core.connection.state.connected;
  useEffect(() => {
    if (!connected) return;
    for (const sessionId of state.jobs.keys()) handOffDictation(sessionId);
  }, [connected, core.state, outbox.outbox, state.jobs, handOffDictation]);

  // Closing the recording's tab ends the recording: cancelled while the microphone is
  // still being asked for, else stopped so that what was said is transcribed.
  const { openSessionIds } = core.state;
  useEffect(() => {
    const recording = stateRef.current.recording;
    if (recording === null || openSessionIds.includes(recording.sessionId)) return;
    if (recording.phase === 'requesting_microphone') cancelRecording();
    else stopRecording();
  }, [openSessionIds, stateRef, cancelRecording, stopRecording]);

  // When the page goes, every transcription is abandoned and a recording is dropped.
  useEffect(
    () => () => {
      for (const jobs of stateRef.current.jobs.values()) for (const job of jobs) job.controller?.abort();
      cancelRecording();
    },
    [stateRef, cancelRecording],
  );

  return { state, stateRef, startRecording, stopRecording, cancelRecording, transcribeJob, discardDictationJob, buttonRef };
}
