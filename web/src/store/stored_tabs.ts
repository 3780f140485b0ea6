import { readStore } from './local_store';

export type StoredTab = {
  session_id: string;
  thread_id?: string;
  /** The session's folder; tabs remembered by an older page have none. */
  cwd?: string;
  /** Whether the session has held a message, where the page knew it; tabs remembered by an older page have no mark. */
  held_messages?: boolean;
};

/**
 * The tabs remembered from the last visit. A session listed twice (two browser
 * tabs writing in turn can leave that behind) becomes one tab at its first place,
 * carrying the thread of its last entry and the last folder any of its entries named.
 * It counts as never having held a message only when every entry says so.
 */
export function readStoredTabs(): StoredTab[] {
  const order: string[] = [];
  const threads = new Map<string, string | undefined>();
  const directories = new Map<string, string>();
  const held = new Map<string, boolean | undefined>();
  for (const entry of readStore().tabs) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { session_id: sessionId, thread_id: threadId, cwd, held_messages: heldMessages } = entry as Record<string, unknown>;
    if (typeof sessionId !== 'string' || sessionId === '') continue;
    const mark = typeof heldMessages === 'boolean' ? heldMessages : undefined;
    if (!threads.has(sessionId)) {
      order.push(sessionId);
      held.set(sessionId, mark);
    } else if (held.get(sessionId) !== mark) {
      held.set(sessionId, held.get(sessionId) === true || mark === true ? true : undefined);
    }
    threads.set(sessionId, typeof threadId === 'string' ? threadId : undefined);
    if (typeof cwd === 'string' && cwd !== '') directories.set(sessionId, cwd);
  }
  return order.map((sessionId) => storedTab(sessionId, threads.get(sessionId), directories.get(sessionId), held.get(sessionId)));
}

/** A tab as it is stored: only the members it has. */
export function storedTab(
  sessionId: string,
  threadId: string | undefined,
  cwd: string | undefined,
  heldMessages: boolean | undefined,
): StoredTab {
  return {
    session_id: sessionId,
    ...(threadId === undefined ? {} : { thread_id: threadId }),
    ...(cwd === undefined ? {} : { cwd }),
    ...(heldMessages === undefined ? {} : { held_messages: heldMessages }),
  };
}
