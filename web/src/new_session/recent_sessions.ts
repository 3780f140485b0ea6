import { agentDisplayName } from '../controls/agent_traits';
import { boundedLabel } from '../controls/bounded_label';
import { isPlainObject } from '../protocol/rpc_messages';

export type ListedSession = {
  session_id: string;
  title: string | null;
  cwd: string;
  updated_at: number | string | null;
  open: boolean;
  can_delete: boolean;
};

export type SessionListStatus = 'unloaded' | 'loading' | 'loaded';

export type SessionList = { sessions: ListedSession[]; errors: string };

function listedSession(value: unknown): ListedSession | undefined {
  if (!isPlainObject(value) || typeof value.session_id !== 'string') return undefined;
  const updated = value.updated_at;
  return {
    session_id: value.session_id,
    title: typeof value.title === 'string' ? value.title : null,
    cwd: typeof value.cwd === 'string' ? value.cwd : '',
    updated_at: typeof updated === 'number' || typeof updated === 'string' ? updated : null,
    open: value.open === true,
    can_delete: value.can_delete === true,
  };
}

/** Reads a `get_sessions` reply; records without a session id are left out. */
export function parseSessionList(result: unknown): SessionList {
  if (!isPlainObject(result)) return { sessions: [], errors: '' };
  const sessions = Array.isArray(result.sessions)
    ? result.sessions.map(listedSession).filter((entry) => entry !== undefined)
    : [];
  const errors = Array.isArray(result.errors) ? result.errors.filter((error) => typeof error === 'string').join('\n') : '';
  return { sessions, errors };
}

export function agentOfSession(sessionId: string): string {
  const slash = sessionId.indexOf('/');
  return slash < 0 ? sessionId : sessionId.slice(0, slash);
}

/** Milliseconds since 1970, or undefined when the value does not read as a date. */
export function sessionTime(value: number | string | null): number | undefined {
  if (value === null) return undefined;
  const time = typeof value === 'number' ? value : Date.parse(value);
  return Number.isFinite(time) && !Number.isNaN(new Date(time).getTime()) ? time : undefined;
}

export function sessionLabel(entry: ListedSession): string {
  return boundedLabel(entry.title !== null && entry.title !== '' ? entry.title : entry.session_id);
}

/** A listed session with what the search and the order read of it, worked out once per list. */
export type IndexedSession = { entry: ListedSession; text: string };

/** The sessions newest first (equal times in the server's order), each with its lower-cased search text. */
export function indexSessions(sessions: readonly ListedSession[]): IndexedSession[] {
  // Array.prototype.sort is stable, so equal times keep the server's order.
  return sessions
    .map((entry) => ({ entry, time: sessionTime(entry.updated_at) ?? 0 }))
    .sort((a, b) => b.time - a.time)
    .map(({ entry }) => ({
      entry,
      text: [entry.title ?? '', entry.cwd, agentDisplayName(agentOfSession(entry.session_id)), entry.session_id].join(' ').toLowerCase(),
    }));
}

/** The indexed sessions in which every search term occurs (in the title, directory, agent name or id). */
export function matchingSessions(indexed: readonly IndexedSession[], search: string): ListedSession[] {
  const terms = search.trim().toLowerCase().split(/[ \t\r\n]+/).filter((term) => term !== '');
  return indexed.filter(({ text }) => terms.every((term) => text.includes(term))).map(({ entry }) => entry);
}

const sameRecord = (a: ListedSession, b: ListedSession) =>
  a.session_id === b.session_id &&
  a.title === b.title &&
  a.cwd === b.cwd &&
  a.updated_at === b.updated_at &&
  a.open === b.open &&
  a.can_delete === b.can_delete;

/** Whether two lists hold the same records in the same order. */
export function sameListing(a: readonly ListedSession[], b: readonly ListedSession[]): boolean {
  return a.length === b.length && a.every((entry, index) => sameRecord(entry, b[index]!));
}

/**
 * Whether drawing the rows `next` in place of `shown` leaves the row of the session
 * `pointed` where it stands: every row from the top down to it is drawn as before. A
 * session no longer in `next` has no row to keep.
 */
export function keepsRowInPlace(shown: readonly ListedSession[], next: readonly ListedSession[], pointed: string): boolean {
  const at = shown.findIndex((entry) => entry.session_id === pointed);
  if (at < 0 || !next.some((entry) => entry.session_id === pointed)) return true;
  if (next.length <= at) return false;
  for (let index = 0; index <= at; index += 1) {
    if (!sameRecord(shown[index]!, next[index]!)) return false;
  }
  return true;
}

/**
 * The confirmation asked before a deletion. When another listed session bears the same
 * title, what tells them apart follows the question: the agent, the folder, the last activity.
 */
export function deletionQuestion(entry: ListedSession, listed: readonly ListedSession[]): string {
  const label = sessionLabel(entry);
  const question = `Permanently delete ${label}?`;
  const namesakes = listed.filter((other) => other.session_id !== entry.session_id && sessionLabel(other) === label);
  if (namesakes.length === 0) return question;
  const details = sessionDetails(entry);
  // Sessions alike in all of that still differ in their ids.
  const alike = namesakes.some((other) => sessionDetails(other).join('\n') === details.join('\n'));
  return [question, '', ...details, ...(alike ? [`Session: ${entry.session_id}`] : [])].join('\n');
}

function sessionDetails(entry: ListedSession): string[] {
  const time = sessionTime(entry.updated_at);
  return [
    `Agent: ${agentDisplayName(agentOfSession(entry.session_id))}`,
    ...(entry.cwd !== '' ? [`Folder: ${boundedLabel(entry.cwd)}`] : []),
    ...(time !== undefined ? [`Last activity: ${new Date(time).toLocaleString()}`] : []),
  ];
}
