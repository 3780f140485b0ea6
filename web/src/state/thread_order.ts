import { boundedLabel } from '../controls/bounded_label';
import type { Thread } from '../documents/session_document';
import type { SessionRecord } from '../documents/session_patch';
import { threadOf } from '../documents/session_questions';

export type ThreadMenuEntry = { id: string; name: string; depth: number };

export type ThreadMenuPreview = { sessionId: string; sequence: number };

function parentOf(thread: Thread | undefined): string {
  return typeof thread?.parent_thread_id === 'string' ? thread.parent_thread_id : '';
}

/**
 * The thread menu: the main thread, each thread under its parent, then orphans
 * and finally threads caught in a cycle of parents, so every thread shows once.
 */
export function orderThreads(session: SessionRecord): ThreadMenuEntry[] {
  const ids = Object.keys(session.threads);
  const entries: ThreadMenuEntry[] = [];
  const visited = new Set<string>();
  const has = (id: string) => threadOf(session, id) !== undefined;
  // Each thread's children in document order, gathered once: a session has up to a
  // thousand child threads, and the menu is worked out on every change of the session.
  const children = new Map<string, string[]>();
  for (const id of ids) {
    const parent = parentOf(threadOf(session, id));
    const siblings = children.get(parent);
    if (siblings) siblings.push(id);
    else children.set(parent, [id]);
  }

  const visit = (id: string, depth: number) => {
    const thread = threadOf(session, id);
    if (visited.has(id) || thread === undefined) return;
    visited.add(id);
    const name =
      id === session.main_thread_id ? 'Main' : boundedLabel(typeof thread.name === 'string' && thread.name !== '' ? thread.name : id);
    entries.push({ id, name, depth });
    for (const child of children.get(id) ?? []) visit(child, depth + 1);
  };

  visit(session.main_thread_id, 0);
  for (const id of ids) {
    const parent = parentOf(threadOf(session, id));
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
