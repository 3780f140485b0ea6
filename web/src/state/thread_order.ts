import type { SessionRecord } from '../documents/session_patch';

export type ThreadMenuEntry = { id: string; name: string; depth: number };

export type ThreadMenuPreview = { sessionId: string; sequence: number };

function parentOf(thread: { [key: string]: unknown }): string {
  return typeof thread.parent_thread_id === 'string' ? thread.parent_thread_id : '';
}

/**
 * The thread menu: the main thread, each thread under its parent, then orphans
 * and finally threads caught in a cycle of parents, so every thread shows once.
 */
export function orderThreads(session: SessionRecord): ThreadMenuEntry[] {
  const ids = Object.keys(session.threads);
  const entries: ThreadMenuEntry[] = [];
  const visited = new Set<string>();
  const has = (id: string) => Object.prototype.hasOwnProperty.call(session.threads, id);

  const visit = (id: string, depth: number) => {
    if (visited.has(id) || !has(id)) return;
    visited.add(id);
    const thread = session.threads[id]!;
    const name =
      id === session.main_thread_id ? 'Main' : typeof thread.name === 'string' && thread.name !== '' ? thread.name : id;
    entries.push({ id, name, depth });
    for (const child of ids) {
      if (parentOf(session.threads[child]!) === id) visit(child, depth + 1);
    }
  };

  visit(session.main_thread_id, 0);
  for (const id of ids) {
    const parent = parentOf(session.threads[id]!);
    if (parent === '' || !has(parent)) visit(id, 1);
  }
  for (const id of ids) visit(id, 1);
  return entries;
}

/**
 * The thread before or after the shown one in the thread menu, stopping at both
 * ends; undefined when the menu has fewer than two entries or the step leaves it.
 */
export function adjacentThread(session: SessionRecord, shownThreadId: string, step: 1 | -1): string | undefined {
  const entries = orderThreads(session);
  if (entries.length < 2) return undefined;
  const index = entries.findIndex((entry) => entry.id === shownThreadId);
  return entries[index + step]?.id;
}
