import { ChevronDown, ChevronUp, Settings, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { FitSelect } from '../controls/fit_select';
import { isTextInput } from '../controls/is_text_input';
import { KEY_COMMANDS } from '../controls/key_commands';
import { KeyHint } from '../controls/key_hint';
import { BODY_FONTS, CODE_FONTS } from '../store/fonts';
import {
  COLOR_SCHEMES,
  MAX_FONT_SIZE,
  MIN_FONT_SIZE,
  type ClientSettings,
} from '../store/settings';
import type { UpdateSetting } from '../store/use_settings';
import type { ColorMode } from '../theme/color_mode';
import { PALETTE_COLOURS, type Palette } from '../theme/palette';
import { findPalette } from '../theme/palettes';
import { SOUNDS, playNotificationSound } from '../theme/sounds';
import './settings_panel.css';

export const OPEN_SETTINGS_EVENT = 'tidewharf:open-settings';
export type SettingsFocus = null | 'dictation-api-key';

/** Opens the settings panel from anywhere on the page, optionally with the focus on a field. */
export function openSettingsPanel(focus: SettingsFocus = null): void {
  window.dispatchEvent(new CustomEvent(OPEN_SETTINGS_EVENT, { detail: { focus } }));
}

type Permission = NotificationPermission | 'unavailable';

function notificationPermission(): Permission {
  if (!window.isSecureContext || typeof Notification === 'undefined') return 'unavailable';
  return Notification.permission;
}

const PROVIDER_NAMES = { elevenlabs: 'ElevenLabs', openai: 'OpenAI' } as const;
const SWATCHES = PALETTE_COLOURS.filter((colour) =>
  ['neutral', 'ink', 'primary', 'accent', 'success', 'warning', 'error'].includes(colour),
);
const TOOL_TITLES = {
  collapsed: 'Tool cards start collapsed.',
  expanded: 'Tool cards start expanded.',
  approval: 'Tool cards expand while they need approval, then collapse after your decision.',
} as const;

type SettingsPanelProps = {
  preferences: ClientSettings;
  scheme: Palette;
  effectiveMode: ColorMode;
  elevenLabsApiKey: string;
  openAIApiKey: string;
  onSettingChange: UpdateSetting;
  onDictationApiKeyChange: (provider: ClientSettings['dictationProvider'], key: string) => void;
};

function ButtonGroup<T extends string>(props: { label: ReactNode; title?: string; value: T; options: readonly [T, string][]; onChange: (value: T) => void }) {
  return (
    <div className="settings-field">
      <span className="settings-label" title={props.title}>{props.label}</span>
      <div className="settings-buttons" role="group" aria-label={typeof props.label === 'string' ? props.label : undefined}>
        {props.options.map(([value, text]) => (
          <button key={value} type="button" tabIndex={-1} aria-pressed={props.value === value} onClick={() => props.onChange(value)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

/**
 * The browser-side preferences, edited in a panel over the right edge of the page.
 * Every change is written at once; the settings live in the store, not here.
 */
export function SettingsPanel(props: SettingsPanelProps) {
  const { preferences, onSettingChange } = props;
  const [open, setOpen] = useState(false);
  const [focusTarget, setFocusTarget] = useState<SettingsFocus>(null);
  const panelId = useId();
  const titleId = useId();
  const trigger = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLElement>(null);
  const keyField = useRef<HTMLInputElement>(null);
  const provider = preferences.dictationProvider;
  const storedKey = provider === 'elevenlabs' ? props.elevenLabsApiKey : props.openAIApiKey;
  const [keyText, setKeyText] = useState(storedKey);
  const [keyError, setKeyError] = useState('');
  const [permission, setPermission] = useState<Permission>(notificationPermission);

  useEffect(() => setKeyText(storedKey), [storedKey, provider]);

  useEffect(() => {
    const onOpen = (event: Event) => {
      const focus = (event as CustomEvent<{ focus?: SettingsFocus }>).detail?.focus ?? null;
      setOpen(true);
      setFocusTarget(focus);
    };
    window.addEventListener(OPEN_SETTINGS_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_SETTINGS_EVENT, onOpen);
  }, []);

  useEffect(() => {
    if (!open || focusTarget !== 'dictation-api-key') return;
    const frame = requestAnimationFrame(() => {
      keyField.current?.focus();
      setFocusTarget(null);
    });
    return () => cancelAnimationFrame(frame);
  }, [open, focusTarget]);

  // S toggles the panel in command mode; Escape closes it outside text fields.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.isComposing || isTextInput(event.target)) return;
      const plain = !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
      if (event.code === KEY_COMMANDS.settings.code && plain && !event.repeat && document.documentElement.dataset.inputMode === 'command') {
        event.preventDefault();
        event.stopImmediatePropagation();
        setOpen((current) => !current);
      } else if (event.key === 'Escape' && open) {
        event.preventDefault();
        event.stopImmediatePropagation();
        setOpen(false);
      }
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    setPermission(notificationPermission());
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (panel.current?.contains(target) || trigger.current?.contains(target)) return;
      setOpen(false);
    };
    const onFocus = () => setPermission(notificationPermission());
    document.addEventListener('pointerdown', onPointer, true);
    window.addEventListener('focus', onFocus);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('focus', onFocus);
    };
  }, [open]);

  const saveKey = (forProvider: ClientSettings['dictationProvider'], text: string) => {
    const trimmed = text.trim();
    try {
      props.onDictationApiKeyChange(forProvider, trimmed);
      setKeyText(trimmed);
      setKeyError('');
    } catch (error) {
      setKeyError(error instanceof Error && error.message !== '' ? error.message : 'Unable to save the API key');
    }
  };

  const toggleNotifications = async (on: boolean) => {
    if (!on) {
      onSettingChange('notificationsEnabled', false);
      return;
    }
    let answer = permission;
    if (answer === 'default') {
      answer = await Notification.requestPermission();
      setPermission(answer);
    }
    if (answer !== 'granted') {
      onSettingChange('notificationsEnabled', false);
      return;
    }
    onSettingChange('notificationsEnabled', true);
    const note = new Notification('Tidewharf', { body: 'Browser notifications are enabled.', silent: true, tag: 'tidewharf-test' });
    note.onclick = () => window.focus();
    void playNotificationSound(preferences.notificationSound);
  };

  const settingsKey = KEY_COMMANDS.settings.label;
  const providerName = PROVIDER_NAMES[provider];
  const blocked = permission === 'denied' || permission === 'unavailable';

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className="settings-trigger"
        title="Settings"
        tabIndex={-1}
        aria-label={`Open settings, ${settingsKey}, current color scheme ${props.scheme.name}, ${props.effectiveMode}`}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? panelId : undefined}
        onClick={() => setOpen((current) => !current)}
      >
        <KeyHint>{settingsKey}</KeyHint>
        <Settings className="ui-icon" aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <aside ref={panel} id={panelId} className="settings-panel floating-panel" role="dialog" aria-labelledby={titleId}>
            <header className="settings-header">
              <h1 id={titleId} className="settings-title">Settings</h1>
              <button
                type="button"
                className="settings-close icon-button"
                tabIndex={-1}
                aria-label={`Close settings, ${settingsKey}`}
                title="Close settings"
                onClick={() => setOpen(false)}
              >
                <KeyHint>{settingsKey}</KeyHint>
                <X className="ui-icon" aria-hidden="true" />
              </button>
            </header>
            <section className="settings-section">
              <h2>Dictation</h2>
              <div className="settings-field">
                <span className="settings-label">Provider</span>
                <FitSelect
                  ariaLabel="Provider"
                  value={provider}
                  options={[{ label: 'ElevenLabs', value: 'elevenlabs' }, { label: 'OpenAI', value: 'openai' }]}
                  onChange={(value) => {
                    if (keyText.trim() !== storedKey) saveKey(provider, keyText);
                    setKeyError('');
                    onSettingChange('dictationProvider', value as ClientSettings['dictationProvider']);
                  }}
                />
              </div>
              <label className="settings-field">
                <span className="settings-label">{providerName} API key</span>
                <input
                  ref={keyField}
                  type="password"
                  aria-label={`${providerName} API key`}
                  placeholder="Paste API key"
                  autoComplete="off"
                  spellCheck={false}
                  value={keyText}
                  onChange={(event) => setKeyText(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') event.currentTarget.blur();
                  }}
                  onBlur={() => {
                    if (keyText.trim() !== storedKey) saveKey(provider, keyText);
                  }}
                />
                {keyError !== '' && <small className="settings-help settings-error" role="alert">{keyError}</small>}
              </label>
              <label className="settings-field">
                <span className="settings-label">Custom Terms</span>
                <textarea
                  rows={4}
                  spellCheck={false}
                  placeholder="Names, technical terms, and uncommon spellings to recognize"
                  value={preferences.terms}
                  onChange={(event) => onSettingChange('terms', event.target.value)}
                />
              </label>
            </section>
            <section className="settings-section">
              <h2>Notifications</h2>
              <label className="settings-field settings-check">
                <input
                  type="checkbox"
                  className="settings-toggle"
                  checked={preferences.notificationsEnabled && permission === 'granted'}
                  disabled={blocked}
                  onChange={(event) => void toggleNotifications(event.target.checked)}
                />
                <span>Show browser notifications</span>
              </label>
              {permission === 'denied' ? (
                <small className="settings-help settings-error" role="alert">Notifications blocked by browser.</small>
              ) : permission === 'unavailable' ? (
                <small className="settings-help settings-error" role="alert">Notifications require localhost or HTTPS.</small>
              ) : (
                <small className="settings-help">Show an operating system alert when an inactive session needs attention.</small>
              )}
              <div className="settings-field">
                <span className="settings-label">Sound</span>
                <FitSelect
                  ariaLabel="Sound"
                  value={preferences.notificationSound}
                  options={SOUNDS.map((sound) => ({ label: sound.name, value: sound.id }))}
                  onChange={(value) => {
                    onSettingChange('notificationSound', value as ClientSettings['notificationSound']);
                    void playNotificationSound(value);
                  }}
                />
              </div>
            </section>
            <section className="settings-section">
              <h2>Appearance</h2>
              <div className="settings-field">
                <span className="settings-label">Font size</span>
                <div className="settings-font-size" role="group" aria-label="Font size">
                  <span aria-live="polite">{preferences.fontSize} px</span>
                  <button
                    type="button"
                    tabIndex={-1}
                    aria-label="Decrease font size"
                    disabled={preferences.fontSize <= MIN_FONT_SIZE}
                    onClick={() => onSettingChange('fontSize', Math.max(MIN_FONT_SIZE, preferences.fontSize - 1))}
                  >
                    <KeyHint>{KEY_COMMANDS.fontDecrease.label}</KeyHint>
                    <ChevronDown className="ui-icon" aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    tabIndex={-1}
                    aria-label="Increase font size"
                    disabled={preferences.fontSize >= MAX_FONT_SIZE}
                    onClick={() => onSettingChange('fontSize', Math.min(MAX_FONT_SIZE, preferences.fontSize + 1))}
                  >
                    <KeyHint>{KEY_COMMANDS.fontIncrease.label}</KeyHint>
                    <ChevronUp className="ui-icon" aria-hidden="true" />
                  </button>
                </div>
              </div>
              <div className="settings-field">
                <span className="settings-label">Body font</span>
                <FitSelect
                  ariaLabel="Body font"
                  value={preferences.bodyFont}
                  options={BODY_FONTS.map((font) => ({ label: font.name, value: font.id }))}
                  onChange={(value) => onSettingChange('bodyFont', value)}
                />
              </div>
              <div className="settings-field">
                <span className="settings-label">Code font</span>
                <FitSelect
                  ariaLabel="Code font"
                  value={preferences.codeFont}
                  options={CODE_FONTS.map((font) => ({ label: font.name, value: font.id }))}
                  onChange={(value) => onSettingChange('codeFont', value)}
                />
              </div>
              <ButtonGroup
                label="Conversation width"
                value={preferences.contentWidth}
                options={[['reading', 'Narrow'], ['standard', 'Medium'], ['viewport', 'Wide']]}
                onChange={(value) => onSettingChange('contentWidth', value)}
              />
              <label className="settings-field settings-check">
                <input type="checkbox" checked={preferences.showKeyCommands} onChange={(event) => onSettingChange('showKeyCommands', event.target.checked)} />
                <span>Show key commands</span>
              </label>
              <ButtonGroup
                label="Auto-expand tools"
                title={TOOL_TITLES[preferences.toolDetails]}
                value={preferences.toolDetails}
                options={[['collapsed', 'Never'], ['expanded', 'Always'], ['approval', 'For approval']]}
                onChange={(value) => onSettingChange('toolDetails', value)}
              />
              <label className="settings-field settings-check">
                <input type="checkbox" checked={preferences.wrapCode} onChange={(event) => onSettingChange('wrapCode', event.target.checked)} />
                <span>Wrap code and tool output</span>
              </label>
              <ButtonGroup
                label="Color mode"
                value={preferences.themeMode}
                options={[['light', 'Light'], ['dark', 'Dark'], ['system', 'System']]}
                onChange={(value) => onSettingChange('themeMode', value)}
              />
              <div className="settings-field">
                <span className="settings-label">Color scheme</span>
                <div className="scheme-list" role="listbox" aria-label="Color scheme">
                  {COLOR_SCHEMES.map((id) => {
                    const palette = findPalette(id, props.effectiveMode);
                    return (
                      <div
                        key={id}
                        role="option"
                        className="scheme-option menu-item"
                        aria-selected={preferences.colorScheme === id}
                        onClick={() => onSettingChange('colorScheme', id)}
                      >
                        <span className="scheme-swatches" aria-hidden="true">
                          {SWATCHES.map((colour) => (
                            <span key={colour} style={{ background: palette[colour] }} />
                          ))}
                        </span>
                        <span>{palette.name}</span>
                      </div>
                    );
                  })}
                </div>
              </div>
            </section>
          </aside>,
          document.body,
        )}
    </>
  );
}
