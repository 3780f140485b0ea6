import { protectMathSettled } from './protect_math';

/**
 * A message's text prepared for the parser (`protectMath`), with the place from which the
 * preparation can be taken up again when the text grows: an answer that streams in grows
 * at its end, and each of its deltas is prepared only from the last point that later text
 * can no longer change, not from its start.
 */
export type StreamedPreparation = {
  /** The text prepared: the text given, or, while a long one is prepared a stretch at a time, its start. */
  text: string;
  prepared: string;
  /**
   * Whether `text` is all of the text given. A long text never prepared before is prepared
   * a stretch per call; its preparation is whole once a call has reached its end.
   */
  whole: boolean;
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
 *
 * A text longer than `atOnce` with no preparation before it to take up (a long message drawn
 * for the first time) is prepared a stretch at a time: each call prepares about `atOnce`
 * characters past where the last one became final, more (twice the stretch not yet final)
 * when that one found no point where it became final, and hands back a preparation of the
 * text's start, not `whole`, until a call reaches the end. Given such a preparation as
 * `previous`, a call goes on from it; a text that grew as it streams is prepared whole at
 * once from where its preparation is final, as it always was.
 */
export function streamedPreparation(previous: StreamedPreparation | undefined, text: string, grown = false, atOnce = Infinity): StreamedPreparation {
  if (previous !== undefined && previous.whole && (grown ? text.length === previous.text.length : previous.text === text)) {
    return { ...previous, extendsPrevious: true, sameAsPrevious: previous.prepared.length };
  }
  // A preparation under way of this text's start goes on, unless the text no longer starts so.
  const goesOn = previous !== undefined && !previous.whole && text.length >= previous.text.length && (grown || text.startsWith(previous.text));
  // Kept only while the text still starts with what the preparation was final for.
  const kept =
    previous !== undefined && previous.resumeAt > 0 && (goesOn || grown || text.startsWith(previous.text.slice(0, previous.resumeAt))) ? previous : undefined;
  const from = kept?.resumeAt ?? 0;
  const stepped = goesOn || ((previous === undefined || !previous.whole) && text.length > atOnce);
  const end = stepped ? stepEnd(text, from, goesOn ? previous.text.length : from, atOnce) : text.length;
  const taken = end === text.length ? text : text.slice(0, end);
  const preparedBefore = kept?.preparedAt ?? 0;
  const rest = from === 0 ? taken : taken.slice(from);
  const { prepared, settled } = protectMathSettled(rest);
  const last = settled.at(-1);
  // Only what was prepared again is compared: the rest is the same text.
  const extendsPrevious = kept !== undefined && prepared.startsWith(kept.prepared.slice(preparedBefore));
  const unchangedBefore = kept?.unchangedAtResume ?? true;
  const unchanged = unchangedBefore && prepared === rest;
  return {
    text: taken,
    whole: taken === text,
    prepared: unchanged ? taken : kept === undefined ? prepared : kept.prepared.slice(0, preparedBefore) + prepared,
    unchanged,
    unchangedAtResume:
      unchanged || last === undefined ? unchangedBefore : unchangedBefore && last[0] === last[1] && prepared.startsWith(rest.slice(0, last[0])),
    resumeAt: from + (last?.[0] ?? 0),
    preparedAt: preparedBefore + (last?.[1] ?? 0),
    extendsPrevious,
    sameAsPrevious: kept !== undefined && extendsPrevious ? kept.prepared.length : preparedBefore,
  };
}

// Where a call that prepares a stretch of `text` stops: the end of the line about `atOnce`
// characters past `from`, where the preparation was final, or, when the last call (which
// reached `reached`) found no final point after `from`, twice as far as that one went, so
// that a long stretch with none (a fenced block of megabytes) is read in a few calls.
function stepEnd(text: string, from: number, reached: number, atOnce: number): number {
  const stop = from + Math.max(atOnce, 2 * (reached - from));
  if (stop >= text.length) return text.length;
  const lineEnd = text.indexOf('\n', stop);
  return lineEnd < 0 ? text.length : lineEnd + 1;
}
