import { useCallback, useEffect, useState } from 'react';
import { STORE_KEY, writeStore } from './local_store';
import { readSettings, type ClientSettings, type SettingKey } from './settings';

export type UpdateSetting = <K extends SettingKey>(key: K, value: ClientSettings[K]) => void;

/**
 * The page's settings. Other browser tabs of the site share the store, so the hook
 * follows their writes through storage events, and every update re-reads the store
 * and writes only its own key so that a change made elsewhere is not overwritten.
 */
export function useSettings(): [ClientSettings, UpdateSetting] {
  const [settings, setSettings] = useState<ClientSettings>(readSettings);

  useEffect(() => {
    // Replace whatever broke its rule by the default, once, so the store stays clean.
    writeStore({ settings: readSettings() });
  }, []);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      let local: Storage | undefined;
      try {
        local = window.localStorage;
      } catch {
        return;
      }
      if (event.storageArea !== local) return;
      if (event.key !== STORE_KEY && event.key !== null) return;
      setSettings(readSettings());
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);

  const update = useCallback<UpdateSetting>((key, value) => {
    const fresh = readSettings();
    if (Object.is(fresh[key], value)) {
      setSettings(fresh);
      return;
    }
    setSettings({ ...fresh, [key]: value });
    writeStore({ settings: { [key]: value } });
  }, []);

  return [settings, update];
}
