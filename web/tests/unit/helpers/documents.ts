import type { Message, QueueEntry, SessionDocument, Thread } from '../../../src/documents/session_document';
import type { SessionRecord } from '../../../src/documents/session_patch';

/** A thread as a new session's document holds it, with the given members changed. */
export function threadRecord(fields: Partial<Thread> = {}): Thread {
  return {
    parent_thread_id: null,
    name: null,
    messages: [],
    is_active: false,
    is_loading: false,
    can_stop: false,
    is_stopping: false,
    is_thinking: false,
    error: null,
    cwd: null,
    model: null,
    effort: null,
    fast: null,
    context_tokens: null,
    context_limit: null,
    ...fields,
  };
}

/** Threads from their members that differ from a new thread's. */
export function threadRecords(threads: Record<string, Partial<Thread>>): Record<string, Thread> {
  return Object.fromEntries(Object.entries(threads).map(([id, fields]) => [id, threadRecord(fields)]));
}

/** A session record loaded and idle, its main thread `main` unless the fields say otherwise. */
export function sessionRecord(fields: Partial<SessionRecord> = {}): SessionRecord {
  const document: SessionDocument = {
    agent: 'claude-code',
    main_thread_id: 'main',
    threads: { main: threadRecord() },
    queue: [],
    title: null,
    unread: false,
    approval_mode: 'manual',
    available_models: [],
    available_efforts: [],
    fast_available: false,
    available_commands: [],
    can_continue: false,
    can_relaunch: false,
    can_set_title: false,
    is_loading: false,
    is_loading_threads: false,
    is_terminating: false,
    never_saved: false,
  };
  return { id: 'session', ...document, ...fields };
}

/** A queued user message. */
export function queueEntry(id: string, text: string | null, sent = false): QueueEntry {
  return { id, role: 'user', type: 'text', text, images: [], sent };
}

/** Records that break the document's types, as a faulty server could send them: the page must survive them. */
export function brokenMessages(messages: readonly unknown[]): Message[] {
  return messages as Message[];
}
