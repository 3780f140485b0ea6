import type { SessionRecord } from '../documents/session_patch';
import { NEW_SESSION } from './client_state';

export type TabView = { id: string; session: SessionRecord | undefined; error: string | undefined };

type Thread = SessionRecord['threads'][string];

function threadsOf(session: SessionRecord): Thread[] {
  return Object.values(session.threads);
}

function hasApprovalWaiting(thread: Thread): boolean {
  return thread.messages.some((message) => {
    const record = message as Record<string, unknown> | null;
    return record !== null && typeof record === 'object' && record.type === 'tool' && record.needs_approval === true;
  });
}

export function needsApproval(session: SessionRecord): boolean {
  return threadsOf(session).some(hasApprovalWaiting);
}

export function anyThreadActive(session: SessionRecord): boolean {
  return threadsOf(session).some((thread) => thread.is_active === true);
}

export function runningChildren(session: SessionRecord): number {
  return Object.entries(session.threads).filter(([id, thread]) => id !== session.main_thread_id && thread.is_active === true)
    .length;
}

export function tabStatus(tab: TabView): string {
  const session = tab.session;
  if (session === undefined) return tab.error !== undefined ? 'Unavailable' : 'Loading';
  if (needsApproval(session)) return 'Awaiting approval';
  if (anyThreadActive(session)) return 'Active';
  if (session.unread === true) return 'Unread';
  if (session.is_loading === true) return 'Loading';
  const main = Object.prototype.hasOwnProperty.call(session.threads, session.main_thread_id)
    ? session.threads[session.main_thread_id]
    : undefined;
  if (main?.is_stopping === true) return 'Stopping';
  if (session.is_terminating === true) return 'Terminating';
  return 'Idle';
}

export function tabTitle(tab: TabView): string {
  const title = tab.session?.title;
  return typeof title === 'string' && title !== '' ? title : tab.id;
}

/** The digit key of a tab: 1 to 9, then 0 for the tenth; later tabs have none. */
export function tabHintLabel(index: number): string | undefined {
  if (index < 9) return String(index + 1);
  return index === 9 ? '0' : undefined;
}

/** The next or previous entry of the open tabs followed by the New-session tab, wrapping at both ends. */
export function cycleTab(openSessionIds: readonly string[], activeId: string, step: 1 | -1): string {
  const cycle = [...openSessionIds, NEW_SESSION];
  const index = Math.max(0, cycle.indexOf(activeId));
  return cycle[(index + step + cycle.length) % cycle.length]!;
}

/** The wheel's neighbour in the same list, stopping at both ends; undefined when nothing moves. */
export function wheelTarget(openSessionIds: readonly string[], activeId: string, deltaY: number): string | undefined {
  const list = [...openSessionIds, NEW_SESSION];
  if (list.length < 2 || deltaY === 0) return undefined;
  const index = Math.max(0, list.indexOf(activeId));
  const next = index + (deltaY > 0 ? 1 : -1);
  return next < 0 || next >= list.length ? undefined : list[next];
}
