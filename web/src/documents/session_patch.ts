import { applyJsonPatch } from './apply_patch';
import type { SessionDocument } from './session_document';

/** A tab's copy of its session document plus the tab's session id. */
export type SessionRecord = SessionDocument & { id: string };

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/**
 * The few keys every view relies on. The rest is trusted to be as the document's
 * types say: a message that breaks them costs only its own card.
 */
function hasSessionShape(value: unknown): value is SessionDocument {
  if (!isObject(value)) return false;
  if (typeof value.agent !== 'string' || typeof value.main_thread_id !== 'string') return false;
  const threads = value.threads;
  if (!isObject(threads) || Array.isArray(threads)) return false;
  for (const thread of Object.values(threads)) {
    if (!isObject(thread) || !Array.isArray(thread.messages)) return false;
  }
  return Array.isArray(value.queue);
}

/**
 * Applies one `session.patch` to a tab's record. A null patch means the session has
 * ended. A failure leaves the tab's record untouched; the caller drops the
 * connection and the next subscription brings the whole document again.
 */
export function applySessionPatch(
  record: SessionRecord | undefined,
  params: { session_id: string; patch: unknown },
): SessionRecord | null {
  if (params.patch === null) {
    return null;
  }
  const patched = applyJsonPatch(record, params.patch);
  if (!hasSessionShape(patched)) {
    throw new Error('Invalid session data');
  }
  // A spread defines own data properties, so a key such as `__proto__` stays a plain member.
  return { ...patched, id: params.session_id };
}
