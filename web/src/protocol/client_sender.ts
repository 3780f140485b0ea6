import { errorMessage } from './error_text';
import type { ClientMessage } from './rpc_messages';
import type { ConnectionState } from './rpc_socket';

const CONTROL_METHODS = new Set(['session.stop', 'session.resume', 'session.relaunch', 'session.tool_respond']);

/**
 * The key under which a Stop, Continue, Relaunch or approval answer counts as in
 * flight; the transcript disables the matching button with the same key.
 */
export function pendingControlKey(message: ClientMessage): string | undefined {
  if (!CONTROL_METHODS.has(message.type)) {
    return undefined;
  }
  const part = (name: string) => (message[name] === undefined ? null : message[name]);
  return JSON.stringify([message.type, part('session_id'), part('thread_id'), part('message_id')]);
}

export type ClientSenderContext = {
  connection: () => ConnectionState;
  send: (message: ClientMessage) => void;
  request: (message: ClientMessage & { id: string }) => Promise<unknown>;
  /** The keys of controls in flight; read at call time so that repeats see the newest set. */
  pendingControls: () => ReadonlySet<string>;
  setPendingControls: (update: (keys: ReadonlySet<string>) => ReadonlySet<string>) => void;
  /** A session's command notice; undefined clears it. */
  setCommandNotice: (sessionId: string, text: string | undefined) => void;
  setPageError: (text: string) => void;
};

/**
 * Builds the page's send discipline for commands: nothing is sent while
 * disconnected, and a control already in flight is not sent a second time (a held
 * key or a double click would otherwise stop a turn twice).
 */
export function createClientMessageSender(context: ClientSenderContext) {
  return function sendClientMessage(message: ClientMessage): boolean {
    if (!context.connection().connected) {
      return false;
    }
    const sessionId = typeof message.session_id === 'string' ? message.session_id : undefined;
    if (sessionId !== undefined && message.type !== 'session.mark_read') {
      context.setCommandNotice(sessionId, undefined);
    }
    const key = pendingControlKey(message);
    if (key !== undefined && context.pendingControls().has(key)) {
      return false;
    }
    const report = (error: unknown) => {
      if (sessionId !== undefined) {
        context.setCommandNotice(sessionId, errorMessage(error));
      } else {
        context.setPageError(errorMessage(error));
      }
    };
    if (message.id === undefined) {
      try {
        context.send(message);
      } catch (error) {
        report(error);
        return false;
      }
      return true;
    }
    if (key !== undefined) {
      context.setPendingControls((keys) => new Set(keys).add(key));
    }
    const settle = () => {
      if (key !== undefined) {
        context.setPendingControls((keys) => {
          const next = new Set(keys);
          next.delete(key);
          return next;
        });
      }
    };
    context.request(message as ClientMessage & { id: string }).then(settle, (error: unknown) => {
      report(error);
      settle();
    });
    return true;
  };
}
