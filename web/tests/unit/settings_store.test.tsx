import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saveDictationKeys, readDictationKeys } from '../../src/store/dictation_keys';
import { findBodyFont, findCodeFont } from '../../src/store/fonts';
import { readStore, STORE_KEY, writeStore } from '../../src/store/local_store';
import { normalizeSettings, readSettings, type ClientSettings } from '../../src/store/settings';
import { readStoredTabs } from '../../src/store/stored_tabs';
import { useSettings, type UpdateSetting } from '../../src/store/use_settings';
import { act, cleanup, render } from './helpers/render';

const DEFAULTS: ClientSettings = {
  bodyFont: 'sans-serif',
  codeFont: 'monospace',
  colorScheme: 'ayu',
  contentWidth: 'viewport',
  defaultAgentId: '',
  dictationProvider: 'elevenlabs',
  fontSize: 13,
  notificationSound: 'off',
  notificationsEnabled: false,
  showKeyCommands: true,
  terms: '',
  themeMode: 'system',
  toolDetails: 'approval',
  wrapCode: true,
  workingDirectory: '',
};

const stored = () => localStorage.getItem(STORE_KEY);
const store = (value: unknown) => localStorage.setItem(STORE_KEY, typeof value === 'string' ? value : JSON.stringify(value));

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('reading the store', () => {
  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '{nope'],
    ['an array', '[1,2]'],
    ['settings and tabs of the wrong type', '{"settings":[1],"tabs":{"a":1}}'],
  ])('counts %s as empty and gives every default', (_name, text) => {
    if (text !== null) store(text);
    expect(readStore()).toEqual({ settings: {}, tabs: [] });
    expect(readSettings()).toEqual(DEFAULTS);
  });

  it('counts a storage that refuses to be read as empty', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(readSettings()).toEqual(DEFAULTS);
  });

  it.each([
    [14, 14],
    ['14', 14],
    [9, 9],
    [24, 24],
    [8, 13],
    [25, 13],
    [14.5, 13],
    ['big', 13],
    ['', 13],
    [null, 13],
  ])('reads fontSize %j as %j', (value, expected) => {
    expect(normalizeSettings({ fontSize: value }).fontSize).toBe(expected);
  });

  it('keeps allowed values and replaces the rest by their defaults', () => {
    const settings = normalizeSettings({
      colorScheme: 'solarized',
      bodyFont: 'code',
      codeFont: 'Lilex',
      themeMode: 'dark',
      toolDetails: 1,
      notificationsEnabled: 'true',
      showKeyCommands: 0,
      wrapCode: false,
      terms: 'tidewharf',
      workingDirectory: 42,
    });
    expect(settings).toMatchObject({
      colorScheme: 'solarized',
      bodyFont: 'code',
      codeFont: 'monospace',
      themeMode: 'dark',
      toolDetails: 'approval',
      notificationsEnabled: false,
      showKeyCommands: true,
      wrapCode: false,
      terms: 'tidewharf',
      workingDirectory: '',
    });
    expect(normalizeSettings({ colorScheme: 'Solarized' }).colorScheme).toBe('ayu');
  });

  it('finds fonts by id and falls back to the defaults', () => {
    expect(findBodyFont('ibm-plex-sans').family).toBe('"IBM Plex Sans", sans-serif');
    expect(findBodyFont('nope').id).toBe('sans-serif');
    expect(findCodeFont('nope').id).toBe('monospace');
  });
});

describe('writing the store', () => {
  it('merges settings key by key, keeps the tabs, and skips a write that changes nothing', () => {
    store({ settings: { fontSize: 14, activeTab: 'new-session' }, tabs: [{ session_id: 'a' }] });
    writeStore({ settings: { colorScheme: 'nord', fontSize: 15 } });
    expect(stored()).toBe(
      '{"settings":{"fontSize":15,"activeTab":"new-session","colorScheme":"nord"},"tabs":[{"session_id":"a"}]}',
    );
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    writeStore({ settings: { colorScheme: 'nord' } });
    expect(setItem).not.toHaveBeenCalled();
  });

  it('goes on when the storage refuses to write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeStore({ settings: { fontSize: 20 } })).not.toThrow();
  });
});

describe('remembered tabs', () => {
  it('keeps one tab per session at its first place with the thread of its last entry', () => {
    store({
      tabs: [
        { session_id: 'A', thread_id: 't1' },
        { session_id: 'B' },
        'junk',
        { session_id: '' },
        { session_id: 'C', thread_id: 5 },
        { session_id: 'A', thread_id: 't2' },
        { session_id: 'B', thread_id: 'b1' },
        { session_id: 'B' },
      ],
    });
    expect(readStoredTabs()).toEqual([{ session_id: 'A', thread_id: 't2' }, { session_id: 'B' }, { session_id: 'C' }]);
  });

  it('takes a session listed more than once for one that never held a message only when every entry says so', () => {
    const marks: Record<string, unknown[]> = {
      A: [false, false],
      B: [false, undefined],
      C: [undefined, false],
      D: [false, true],
      E: [true, false],
      F: [undefined, true, false],
      G: [false, 'no', false],
    };
    const entries = Object.entries(marks).flatMap(([sessionId, list]) =>
      list.map((mark) => (mark === undefined ? { session_id: sessionId } : { session_id: sessionId, held_messages: mark })),
    );
    store({ tabs: entries });
    expect(readStoredTabs()).toEqual([
      { session_id: 'A', held_messages: false },
      { session_id: 'B' },
      { session_id: 'C' },
      { session_id: 'D', held_messages: true },
      { session_id: 'E', held_messages: true },
      { session_id: 'F', held_messages: true },
      { session_id: 'G' },
    ]);
  });
});

describe('dictation keys', () => {
  it('refuses a key longer than 10,000 before trimming and stores nothing', () => {
    const long = ' '.repeat(10_001);
    expect(() => saveDictationKeys({ openAIApiKey: long })).toThrow('The API key is too long');
    expect(stored()).toBeNull();
  });

  it('stores a key of 10,000 with blanks trimmed and keeps the other key', () => {
    saveDictationKeys({ elevenLabsApiKey: 'eleven' });
    const key = ` ${'k'.repeat(9_998)} `;
    expect(saveDictationKeys({ openAIApiKey: key })).toEqual({ elevenLabsApiKey: 'eleven', openAIApiKey: 'k'.repeat(9_998) });
    expect(readDictationKeys().openAIApiKey).toHaveLength(9_998);
  });

  it('reads stored keys that are not strings or too long as empty', () => {
    store({ settings: { dictation: { elevenLabsApiKey: 5, openAIApiKey: 'x'.repeat(10_001) } } });
    expect(readDictationKeys()).toEqual({ elevenLabsApiKey: '', openAIApiKey: '' });
  });
});

describe('useSettings', () => {
  function mount() {
    const view: { settings?: ClientSettings; update?: UpdateSetting } = {};
    function Probe() {
      const [settings, update] = useSettings();
      view.settings = settings;
      view.update = update;
      return null;
    }
    render(<Probe />);
    return view;
  }

  it('writes normalised values back at start and leaves other keys alone', () => {
    store({ settings: { colorScheme: 'Solarized', activeTab: 'codex/1', dictation: { openAIApiKey: 'k' } }, tabs: [] });
    const view = mount();
    expect(view.settings!.colorScheme).toBe('ayu');
    const settings = JSON.parse(stored()!).settings;
    expect(settings.colorScheme).toBe('ayu');
    expect(settings.activeTab).toBe('codex/1');
    expect(settings.dictation).toEqual({ openAIApiKey: 'k' });
    expect(settings.fontSize).toBe(13);
  });

  it('writes only the changed key over what another tab stored meanwhile', () => {
    const view = mount();
    const other = JSON.parse(stored()!);
    other.settings.colorScheme = 'nord';
    store(other);
    act(() => view.update!('fontSize', 16));
    expect(view.settings).toMatchObject({ fontSize: 16, colorScheme: 'nord' });
    expect(JSON.parse(stored()!).settings).toMatchObject({ fontSize: 16, colorScheme: 'nord' });
  });

  it('does not write again when the value is already stored', () => {
    const view = mount();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    act(() => view.update!('wrapCode', true));
    expect(setItem).not.toHaveBeenCalled();
  });

  it('follows storage events for its key or a cleared storage, and ignores other keys', () => {
    const view = mount();
    const other = JSON.parse(stored()!);
    other.settings.themeMode = 'light';
    store(other);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'something-else', storageArea: localStorage }));
    });
    expect(view.settings!.themeMode).toBe('system');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: STORE_KEY, storageArea: localStorage }));
    });
    expect(view.settings!.themeMode).toBe('light');
    localStorage.clear();
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: null, storageArea: localStorage }));
    });
    expect(view.settings!.themeMode).toBe('system');
  });
});
