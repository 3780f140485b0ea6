import { useCallback, useEffect, useState } from 'react';
import { FullscreenButton } from './controls/fullscreen_button';
import type { ServerNotification } from './protocol/rpc_messages';
import { useRpcSocket } from './protocol/use_rpc_socket';
import { useSettings } from './store/use_settings';

/**
 * The root of the page. For now it holds the connection and the settings and shows
 * the connection's state; tabs, documents and views hang off it as they arrive.
 */
export function App() {
  const [settings] = useSettings();
  const [connectionError, setConnectionError] = useState('');

  // No tab is open yet, so every notification concerns a session this page does not show.
  const onMessage = useCallback((_message: ServerNotification) => undefined, []);
  const { state } = useRpcSocket(onMessage, setConnectionError);

  useEffect(() => {
    if (state.connected) setConnectionError('');
  }, [state.connected]);

  const status =
    connectionError ||
    (state.connected ? '' : state.connecting ? 'Connecting to server' : 'Server disconnected');

  return (
    <div
      className="app-shell mode-command"
      data-connected={state.connected}
      data-connecting={state.connecting}
      data-color-scheme={settings.colorScheme}
      data-content-width={settings.contentWidth}
      data-wrap-code={settings.wrapCode}
    >
      <header className="app-header">
        <FullscreenButton />
      </header>
      <main className="app-main">{status && <p className="connection-status">{status}</p>}</main>
    </div>
  );
}
