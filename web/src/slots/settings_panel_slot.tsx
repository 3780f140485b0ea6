/**
 * Where the settings panel will sit in the tab bar. The panel is not built yet,
 * so the slot renders nothing.
 */
export function SettingsPanelSlot() {
  return null;
}
