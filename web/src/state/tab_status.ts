import type { SessionRecord } from '../documents/session_patch';
import { isUnread, mainThread, sessionAwaitsApproval, sessionIsRunning } from '../documents/session_questions';
import { boundedLabel } from '../controls/bounded_label';
import { NEW_SESSION } from './client_state';

export type TabView = { id: string; session: SessionRecord | undefined; error: string | undefined };

export function tabStatus(tab: TabView): string {
  const session = tab.session;
  if (session === undefined) return tab.error !== undefined ? 'Unavailable' : 'Loading';
  if (sessionAwaitsApproval(session)) return 'Awaiting approval';
  if (sessionIsRunning(session)) return 'Active';
  if (isUnread(session)) return 'Unread';
  if (session.is_loading === true) return 'Loading';
  if (mainThread(session)?.is_stopping === true) return 'Stopping';
  if (session.is_terminating === true) return 'Terminating';
  return 'Idle';
}

export function tabTitle(tab: TabView): string {
  const title = tab.session?.title;
  return boundedLabel(typeof title === 'string' && title !== '' ? title : tab.id);
}

/** The digit key of a tab: 1 to 9, then 0 for the tenth; later tabs have none. */
export function tabHintLabel(index: number): string | undefined {
  if (index < 9) return String(index + 1);
  return index === 9 ? '0' : undefined;
}

/** The wheel's neighbour in the same list, stopping at both ends; undefined when nothing moves. */
export function wheelTarget(openSessionIds: readonly string[], activeId: string, deltaY: number): string | undefined {
  const list = [...openSessionIds, NEW_SESSION];
  if (list.length < 2 || deltaY === 0) return undefined;
  const index = Math.max(0, list.indexOf(activeId));
  const next = index + (deltaY > 0 ? 1 : -1);
  return next < 0 || next >= list.length ? undefined : list[next];
}
