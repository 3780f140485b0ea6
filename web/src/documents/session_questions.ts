import type { Message, Thread, ToolMessage } from './session_document';
import type { SessionRecord } from './session_patch';

// The questions the views ask of a session document, each answered in one place.
// Documents come from the network: a message may break its type, so each answer
// reads only what it needs and takes nothing but an exact true for yes.

/** A thread by id; a key such as `toString` that the document does not hold gives none. */
export function threadOf(session: SessionRecord | undefined, threadId: string): Thread | undefined {
  if (session === undefined || !Object.prototype.hasOwnProperty.call(session.threads, threadId)) return undefined;
  return session.threads[threadId];
}

export function mainThread(session: SessionRecord): Thread | undefined {
  return threadOf(session, session.main_thread_id);
}

/** A tool message waiting for the user's answer. */
export function awaitsApproval(message: Message | null | undefined): message is ToolMessage {
  return message?.type === 'tool' && message.needs_approval === true;
}

/** The id of the first message in the list that waits for the user's answer. */
export function firstAwaitingApproval(messages: readonly Message[]): string | undefined {
  const waiting = messages.find(awaitsApproval);
  return typeof waiting?.id === 'string' ? waiting.id : undefined;
}

// A patch copies only the lists on its path, so a list of messages that is the same object
// holds the same answer: every tab and every patch asks this of every thread, and only the
// threads that changed are walked again.
const listsAwaiting = new WeakMap<readonly Message[], boolean>();

function listAwaitsApproval(messages: readonly Message[]): boolean {
  let answer = listsAwaiting.get(messages);
  if (answer === undefined) {
    answer = messages.some(awaitsApproval);
    listsAwaiting.set(messages, answer);
  }
  return answer;
}

/** Whether any thread of the session holds a tool waiting for the user's answer. */
export function sessionAwaitsApproval(session: SessionRecord | undefined): boolean {
  if (session === undefined) return false;
  return Object.values(session.threads).some((thread) => Array.isArray(thread.messages) && listAwaitsApproval(thread.messages));
}

/** Whether the thread's tool message of that id still waits for the user's answer. */
export function toolAwaitsApproval(session: SessionRecord, threadId: string, messageId: string): boolean {
  const thread = threadOf(session, threadId);
  return thread !== undefined && thread.messages.some((message) => awaitsApproval(message) && message.id === messageId);
}

/** Whether the agent is working in the thread. */
export function isRunning(thread: Thread | undefined): boolean {
  return thread?.is_active === true;
}

/** Whether the agent is working in any thread of the session. */
export function sessionIsRunning(session: SessionRecord): boolean {
  return Object.values(session.threads).some(isRunning);
}

/** How many threads other than the main one the agent is working in. */
export function runningChildren(session: SessionRecord): number {
  return Object.entries(session.threads).filter(([id, thread]) => id !== session.main_thread_id && isRunning(thread)).length;
}

/** Whether the session has news the user has not looked at. */
export function isUnread(session: SessionRecord | undefined): boolean {
  return session?.unread === true;
}
