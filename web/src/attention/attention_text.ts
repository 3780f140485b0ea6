import type { SessionRecord } from '../documents/session_patch';

export const APPROVAL_REQUIRED = 'Approval required.';
export const RESPONSE_COMPLETE = 'Response complete.';

type ThreadRecord = SessionRecord['threads'][string];

function awaitsApproval(session: SessionRecord | undefined): boolean {
  if (session === undefined) return false;
  return Object.values(session.threads).some((thread) =>
    thread.messages.some((message) => {
      const record = message as Record<string, unknown> | null;
      return record !== null && record.type === 'tool' && record.needs_approval === true;
    }),
  );
}

function threadOf(session: SessionRecord | undefined, threadId: string): ThreadRecord | undefined {
  if (session === undefined || !Object.prototype.hasOwnProperty.call(session.threads, threadId)) return undefined;
  return session.threads[threadId];
}

function errorOf(thread: ThreadRecord | undefined): unknown {
  return thread?.error ?? null;
}

/** A new thread error: the main thread's first, else the first other thread's in document order. */
function newError(next: SessionRecord, previous: SessionRecord | undefined): string {
  const mainError = errorOf(next.threads[next.main_thread_id]);
  const previousMainError = errorOf(threadOf(previous, next.main_thread_id));
  if (mainError !== null && mainError !== previousMainError && typeof mainError === 'string') return mainError;
  for (const [threadId, thread] of Object.entries(next.threads)) {
    if (threadId === next.main_thread_id) continue;
    const error = errorOf(thread);
    if (typeof error === 'string' && error !== '' && error !== errorOf(threadOf(previous, threadId))) return error;
  }
  return '';
}

function finished(next: SessionRecord, previous: SessionRecord | undefined): boolean {
  const before = threadOf(previous, next.main_thread_id);
  const after = next.threads[next.main_thread_id];
  if (before?.is_active !== true || before.is_stopping === true) return false;
  if (after === undefined || after.is_active === true || after.is_stopping === true) return false;
  if (next.can_continue === true || next.can_relaunch === true || next.is_terminating === true) return false;
  return next.unread === true;
}

/**
 * What a patched session asks of the user, if anything: a tool newly awaiting
 * approval, a new thread error, or a finished answer, in that order of weight.
 */
export function attentionText(next: SessionRecord, previous: SessionRecord | undefined): string | undefined {
  if (awaitsApproval(next) && !awaitsApproval(previous)) return APPROVAL_REQUIRED;
  const error = newError(next, previous);
  if (error !== '') return error;
  if (finished(next, previous)) return RESPONSE_COMPLETE;
  return undefined;
}
