import { Maximize, Minimize } from 'lucide-react';
import { useEffect, useState } from 'react';
import { fullscreenSupported, toggleFullscreen } from './fullscreen';
import { KEY_COMMANDS } from './key_commands';
import { KeyHint } from './key_hint';

export function FullscreenButton() {
  const [supported] = useState(fullscreenSupported);
  const [active, setActive] = useState(() => typeof document !== 'undefined' && Boolean(document.fullscreenElement));

  useEffect(() => {
    if (!supported) return;
    const onChange = () => setActive(Boolean(document.fullscreenElement));
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, [supported]);

  if (!supported) return null;
  const label = active ? 'Exit full screen' : 'Enter full screen';
  return (
    <button
      type="button"
      className="fullscreen-trigger"
      aria-label={label}
      title={label}
      onClick={() => {
        // A refusal (no user gesture, policy) leaves the page as it is; nothing to report.
        toggleFullscreen().catch(() => undefined);
      }}
    >
      <KeyHint>{KEY_COMMANDS.fullscreen.label}</KeyHint>
      {active ? <Minimize className="ui-icon" aria-hidden="true" /> : <Maximize className="ui-icon" aria-hidden="true" />}
    </button>
  );
}
