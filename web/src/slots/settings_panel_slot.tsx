import { useState } from 'react';
import { SettingsPanel } from '../settings/settings_panel';
import { readDictationKeys, saveDictationKeys, type DictationKeys } from '../store/dictation_keys';
import type { ClientSettings } from '../store/settings';
import type { UpdateSetting } from '../store/use_settings';
import type { ColorMode } from '../theme/color_mode';
import type { Palette } from '../theme/palette';

type SettingsPanelSlotProps = {
  settings: ClientSettings;
  updateSetting: UpdateSetting;
  palette: Palette;
  colorMode: ColorMode;
};

/** The settings panel in the tab bar, with the dictation keys it stores. */
export function SettingsPanelSlot({ settings, updateSetting, palette, colorMode }: SettingsPanelSlotProps) {
  const [keys, setKeys] = useState<DictationKeys>(readDictationKeys);
  return (
    <SettingsPanel
      preferences={settings}
      scheme={palette}
      effectiveMode={colorMode}
      elevenLabsApiKey={keys.elevenLabsApiKey}
      openAIApiKey={keys.openAIApiKey}
      onSettingChange={updateSetting}
      onDictationApiKeyChange={(provider, key) =>
        setKeys(saveDictationKeys(provider === 'elevenlabs' ? { elevenLabsApiKey: key } : { openAIApiKey: key }))
      }
    />
  );
}
