import { readStore } from './local_store';

export type StoredTab = {
  session_id: string;
  thread_id?: string;
};

/**
 * The tabs remembered from the last visit. A session listed twice (two browser
 * tabs writing in turn can leave that behind) becomes one tab at its first place,
 * carrying the thread of its last entry.
 */
export function readStoredTabs(): StoredTab[] {
  const order: string[] = [];
  const threads = new Map<string, string | undefined>();
  for (const entry of readStore().tabs) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { session_id: sessionId, thread_id: threadId } = entry as Record<string, unknown>;
    if (typeof sessionId !== 'string' || sessionId === '') continue;
    if (!threads.has(sessionId)) order.push(sessionId);
    threads.set(sessionId, typeof threadId === 'string' ? threadId : undefined);
  }
  return order.map((sessionId) => {
    const threadId = threads.get(sessionId);
    return threadId === undefined ? { session_id: sessionId } : { session_id: sessionId, thread_id: threadId };
  });
}
