import { readStore, writeStore } from './local_store';

export const MAX_API_KEY_LENGTH = 10_000;

export type DictationKeys = {
  elevenLabsApiKey: string;
  openAIApiKey: string;
};

function storedKey(value: unknown): string {
  return typeof value === 'string' && value.length <= MAX_API_KEY_LENGTH ? value : '';
}

export function readDictationKeys(): DictationKeys {
  const dictation = readStore().settings.dictation;
  if (typeof dictation !== 'object' || dictation === null) {
    return { elevenLabsApiKey: '', openAIApiKey: '' };
  }
  const keys = dictation as Record<string, unknown>;
  return {
    elevenLabsApiKey: storedKey(keys.elevenLabsApiKey),
    openAIApiKey: storedKey(keys.openAIApiKey),
  };
}

/** Stores the given keys trimmed; an over-long key is refused before anything is stored. */
export function saveDictationKeys(update: Partial<DictationKeys>): DictationKeys {
  for (const key of [update.elevenLabsApiKey, update.openAIApiKey]) {
    if (key !== undefined && key.length > MAX_API_KEY_LENGTH) {
      throw new Error('The API key is too long');
    }
  }
  const current = readDictationKeys();
  const next: DictationKeys = {
    elevenLabsApiKey: update.elevenLabsApiKey !== undefined ? update.elevenLabsApiKey.trim() : current.elevenLabsApiKey,
    openAIApiKey: update.openAIApiKey !== undefined ? update.openAIApiKey.trim() : current.openAIApiKey,
  };
  writeStore({ settings: { dictation: next } });
  return next;
}
