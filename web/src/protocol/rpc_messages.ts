// The wire format between the page and the server: JSON-RPC 2.0 in text frames.
// Every frame the server sends is checked here before any part of the page sees it,
// so the handlers can rely on the shapes below.

export type ClientMessage = {
  type: string;
  id?: string;
  [param: string]: unknown;
};

export type JsonObject = { [key: string]: unknown };

export type PatchOperationWire = {
  op: string;
  path: string;
  value?: unknown;
};

export type ServerNotification =
  | { jsonrpc: '2.0'; method: 'session.patch'; params: { session_id: string; patch: unknown[] | null } }
  | { jsonrpc: '2.0'; method: 'session.deleting'; params: { session_id: string } }
  | { jsonrpc: '2.0'; method: 'session.deleted'; params: { session_id: string } }
  | { jsonrpc: '2.0'; method: 'session.delete_failed'; params: { session_id: string; error: string } };

export type ServerReply =
  | { jsonrpc: '2.0'; id: string; result: unknown }
  | { jsonrpc: '2.0'; id: string; error: { code: number; message: string; data?: unknown } };

export type ServerMessage = ServerNotification | ServerReply;

export function isPlainObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasKey(object: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

export function encodeRpcMessage(message: ClientMessage): string {
  const { type, id, ...params } = message;
  const frame: JsonObject = { jsonrpc: '2.0' };
  if (id !== undefined) {
    frame.id = id;
  }
  frame.method = type;
  frame.params = params;
  return JSON.stringify(frame);
}

export function parseServerMessage(text: string): ServerMessage {
  return checkServerMessage(JSON.parse(text));
}

/** A frame's parsed value as a server message, or the error that says why it is none. */
export function checkServerMessage(value: unknown): ServerMessage {
  if (!isPlainObject(value) || value.jsonrpc !== '2.0') {
    throw new Error('Invalid server message');
  }
  if (hasKey(value, 'method')) {
    const params = value.params;
    if (hasKey(value, 'id') || !isPlainObject(params) || typeof params.session_id !== 'string') {
      throw new Error('Invalid server notification');
    }
    switch (value.method) {
      case 'session.patch':
        if (params.patch !== null && !Array.isArray(params.patch)) {
          throw new Error('Invalid session patch');
        }
        break;
      case 'session.deleting':
      case 'session.deleted':
        break;
      case 'session.delete_failed':
        if (typeof params.error !== 'string') {
          throw new Error('Invalid deletion error');
        }
        break;
      default:
        throw new Error('Unknown server notification');
    }
    return value as ServerNotification;
  }
  if (typeof value.id !== 'string' || hasKey(value, 'result') === hasKey(value, 'error')) {
    throw new Error('Invalid server response');
  }
  if (hasKey(value, 'error')) {
    const error = value.error;
    if (!isPlainObject(error) || !Number.isInteger(error.code) || typeof error.message !== 'string') {
      throw new Error('Invalid server error');
    }
  }
  return value as ServerReply;
}
