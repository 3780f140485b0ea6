// Everything the page remembers between visits lives in one local-storage item.
// Reading never fails: whatever cannot be read counts as empty. Writing never
// throws either: a full or disabled storage must not stop the page.

export const STORE_KEY = 'tidewharf';

export type StoredRecord = {
  settings: Record<string, unknown>;
  tabs: unknown[];
};

export type StoreUpdate = {
  settings?: Record<string, unknown>;
  tabs?: unknown[];
};

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function readText(): string | null {
  try {
    return storage()?.getItem(STORE_KEY) ?? null;
  } catch {
    return null;
  }
}

export function readStore(): StoredRecord {
  const text = readText();
  if (text === null) {
    return { settings: {}, tabs: [] };
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { settings: {}, tabs: [] };
  }
  if (!isPlainObject(value)) {
    return { settings: {}, tabs: [] };
  }
  return {
    settings: isPlainObject(value.settings) ? value.settings : {},
    tabs: Array.isArray(value.tabs) ? value.tabs : [],
  };
}

function defineKey(object: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
}

/**
 * Merges an update into what is stored right now, so two browser tabs that change
 * different settings both keep their change. Writes only when the text differs,
 * which keeps other tabs from receiving storage events for nothing.
 */
export function writeStore(update: StoreUpdate): void {
  const current = readStore();
  const settings: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(current.settings)) defineKey(settings, key, value);
  for (const [key, value] of Object.entries(update.settings ?? {})) defineKey(settings, key, value);
  const text = JSON.stringify({ settings, tabs: update.tabs ?? current.tabs });
  if (readText() === text) {
    return;
  }
  try {
    storage()?.setItem(STORE_KEY, text);
  } catch {
    // Quota exceeded or storage disabled: the page goes on with what it shows.
  }
}
