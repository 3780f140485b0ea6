import { protectMathSettled } from './protect_math';

/**
 * A message's text prepared for the parser (`protectMath`), with the place from which the
 * preparation can be taken up again when the text grows: an answer that streams in grows
 * at its end, and each of its deltas is prepared only from the last point that later text
 * can no longer change, not from its start.
 */
export type StreamedPreparation = {
  text: string;
  prepared: string;
  /** The offset in `text` up to which `prepared` is final, however the text goes on. */
  resumeAt: number;
  /** How long the prepared text is up to that offset. */
  preparedAt: number;
  /**
   * Whether `prepared` starts with the prepared text of the preparation this one was taken
   * up from, so that what reads the prepared text can go on from where it was too.
   */
  extendsPrevious: boolean;
  /**
   * How long `prepared` is known to be the same as the prepared text of the preparation
   * this one was taken up from (the whole of that one when it `extendsPrevious`), without
   * comparing them.
   */
  sameAsPrevious: number;
  /**
   * Whether the preparation changed nothing, so that `prepared` is `text` itself: the very
   * string, which the page reads once whatever reads it, rather than a copy of it made at
   * every delta (a copy of an answer of megabytes, made whole again each time it grows).
   */
  unchanged: boolean;
  /** Whether it changed nothing up to `resumeAt`. */
  unchangedAtResume: boolean;
};

/**
 * `text` prepared, taken up again from where `previous` (of an earlier text) left it when it
 * can. `grown` tells that `text` is known to start with `previous.text` (the text's growth
 * says so); otherwise the two are compared up to where the preparation is final.
 */
export function streamedPreparation(previous: StreamedPreparation | undefined, text: string, grown = false): StreamedPreparation {
  if (previous !== undefined && (grown ? text.length === previous.text.length : previous.text === text)) {
    return { ...previous, extendsPrevious: true, sameAsPrevious: previous.prepared.length };
  }
  // Kept only while the text still starts with what the preparation was final for.
  const kept =
    previous !== undefined && previous.resumeAt > 0 && (grown || text.startsWith(previous.text.slice(0, previous.resumeAt))) ? previous : undefined;
  const from = kept?.resumeAt ?? 0;
  const preparedBefore = kept?.preparedAt ?? 0;
  const rest = from === 0 ? text : text.slice(from);
  const { prepared, settled } = protectMathSettled(rest);
  const last = settled.at(-1);
  // Only what was prepared again is compared: the rest is the same text.
  const extendsPrevious = kept !== undefined && prepared.startsWith(kept.prepared.slice(preparedBefore));
  const unchangedBefore = kept?.unchangedAtResume ?? true;
  const unchanged = unchangedBefore && prepared === rest;
  return {
    text,
    prepared: unchanged ? text : kept === undefined ? prepared : kept.prepared.slice(0, preparedBefore) + prepared,
    unchanged,
    unchangedAtResume:
      unchanged || last === undefined ? unchangedBefore : unchangedBefore && last[0] === last[1] && prepared.startsWith(rest.slice(0, last[0])),
    resumeAt: from + (last?.[0] ?? 0),
    preparedAt: preparedBefore + (last?.[1] ?? 0),
    extendsPrevious,
    sameAsPrevious: kept !== undefined && extendsPrevious ? kept.prepared.length : preparedBefore,
  };
}
