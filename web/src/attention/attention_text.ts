import type { Thread } from '../documents/session_document';
import type { SessionRecord } from '../documents/session_patch';
import { isRunning, isUnread, sessionAwaitsApproval, threadOf } from '../documents/session_questions';

export const APPROVAL_REQUIRED = 'Approval required.';
export const RESPONSE_COMPLETE = 'Response complete.';

function errorOf(thread: Thread | undefined): string | null {
  return thread?.error ?? null;
}

/** A new thread error: the main thread's first, else the first other thread's in document order. */
function newError(next: SessionRecord, previous: SessionRecord | undefined): string {
  const mainError = errorOf(threadOf(next, next.main_thread_id));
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
  const after = threadOf(next, next.main_thread_id);
  if (!isRunning(before) || before?.is_stopping === true) return false;
  if (after === undefined || isRunning(after) || after.is_stopping === true) return false;
  if (next.can_continue === true || next.can_relaunch === true || next.is_terminating === true) return false;
  return isUnread(next);
}

/**
 * What a patched session asks of the user, if anything: a tool newly awaiting
 * approval, a new thread error, or a finished answer, in that order of weight.
 */
export function attentionText(next: SessionRecord, previous: SessionRecord | undefined): string | undefined {
  if (sessionAwaitsApproval(next) && !sessionAwaitsApproval(previous)) return APPROVAL_REQUIRED;
  const error = newError(next, previous);
  if (error !== '') return error;
  if (finished(next, previous)) return RESPONSE_COMPLETE;
  return undefined;
}
