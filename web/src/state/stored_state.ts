import { readStore, writeStore } from '../store/local_store';
import { readStoredTabs, storedTab } from '../store/stored_tabs';
import { INITIAL_CLIENT_STATE, NEW_SESSION, type ClientState } from './client_state';

function pageOrigin(): string {
  return typeof window === 'undefined' ? '' : window.location.origin;
}

/** An older form of the active tab: the JSON text of [origin, agent, conversation id]. */
function storedActiveTab(value: unknown, origin: string): string | undefined {
  if (typeof value !== 'string') return undefined;
  if (value.startsWith('[')) {
    try {
      const parsed: unknown = JSON.parse(value);
      if (Array.isArray(parsed) && parsed[0] === origin) return `${String(parsed[1])}/${String(parsed[2])}`;
    } catch {
      // Not JSON after all: an ordinary id that starts with a bracket.
    }
  }
  return value;
}

/** The tabs of the last visit, their chosen threads, folders and marks, and the active tab; documents and drafts start empty. */
export function restoreClientState(origin: string = pageOrigin()): ClientState {
  const tabs = readStoredTabs();
  const openSessionIds = tabs.map((tab) => tab.session_id);
  const selectedThreadIds = new Map<string, string>();
  const directories = new Map<string, string>();
  const heldMessages = new Map<string, boolean>();
  for (const tab of tabs) {
    if (tab.thread_id !== undefined) selectedThreadIds.set(tab.session_id, tab.thread_id);
    if (tab.cwd !== undefined) directories.set(tab.session_id, tab.cwd);
    if (tab.held_messages !== undefined) heldMessages.set(tab.session_id, tab.held_messages);
  }
  const active = storedActiveTab(readStore().settings.activeTab, origin);
  const activeId = active !== undefined && (active === NEW_SESSION || openSessionIds.includes(active)) ? active : NEW_SESSION;
  return { ...INITIAL_CLIENT_STATE, activeId, openSessionIds, selectedThreadIds, directories, heldMessages };
}

export function saveTabs(
  state: Pick<ClientState, 'activeId' | 'openSessionIds' | 'selectedThreadIds' | 'directories' | 'heldMessages'>,
): void {
  writeStore({
    settings: { activeTab: state.activeId },
    tabs: state.openSessionIds.map((sessionId) =>
      storedTab(
        sessionId,
        state.selectedThreadIds.get(sessionId),
        state.directories.get(sessionId),
        state.heldMessages.get(sessionId),
      ),
    ),
  });
}
