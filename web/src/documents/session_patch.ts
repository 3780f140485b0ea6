import { applyJsonPatch } from './apply_patch';

/**
 * A tab's copy of its session document plus the tab's session id. Only the keys
 * every view relies on are typed here; the rest is read where it is used.
 */
export type SessionRecord = {
  id: string;
  agent: string;
  main_thread_id: string;
  threads: Record<string, { messages: unknown[]; [key: string]: unknown }>;
  queue: unknown[];
  [key: string]: unknown;
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function hasSessionShape(value: unknown): boolean {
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
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(patched as object)) {
    Object.defineProperty(copy, key, {
      value: (patched as Record<string, unknown>)[key],
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }
  copy.id = params.session_id;
  return copy as SessionRecord;
}
