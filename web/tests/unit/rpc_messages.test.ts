// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { encodeRpcMessage, parseServerMessage } from '../../src/protocol/rpc_messages';

describe('encodeRpcMessage', () => {
  it('writes jsonrpc, id, method and params in that order, params in written order', () => {
    const text = encodeRpcMessage({ type: 'session.stop', id: 'r1', session_id: 's', thread_id: 't' });
    expect(text).toBe('{"jsonrpc":"2.0","id":"r1","method":"session.stop","params":{"session_id":"s","thread_id":"t"}}');
  });

  it('makes a notification without id and gives empty params an object', () => {
    expect(encodeRpcMessage({ type: 'session.mark_read', session_id: 's' })).toBe(
      '{"jsonrpc":"2.0","method":"session.mark_read","params":{"session_id":"s"}}',
    );
    expect(encodeRpcMessage({ type: 'get_agents', id: 'a' })).toBe('{"jsonrpc":"2.0","id":"a","method":"get_agents","params":{}}');
  });
});

describe('parseServerMessage', () => {
  const rejected: Array<[string, string]> = [
    ['[1]', 'Invalid server message'],
    ['null', 'Invalid server message'],
    ['{"jsonrpc":"1.0","id":"a","result":1}', 'Invalid server message'],
    ['{"jsonrpc":"2.0","id":null,"method":"session.deleted","params":{"session_id":"s"}}', 'Invalid server notification'],
    ['{"jsonrpc":"2.0","method":"session.deleted","params":[]}', 'Invalid server notification'],
    ['{"jsonrpc":"2.0","method":"session.deleted","params":{"session_id":7}}', 'Invalid server notification'],
    ['{"jsonrpc":"2.0","method":"session.patch","params":{"session_id":"s","patch":{}}}', 'Invalid session patch'],
    ['{"jsonrpc":"2.0","method":"session.patch","params":{"session_id":"s"}}', 'Invalid session patch'],
    ['{"jsonrpc":"2.0","method":"session.delete_failed","params":{"session_id":"s"}}', 'Invalid deletion error'],
    ['{"jsonrpc":"2.0","method":"session.renamed","params":{"session_id":"s"}}', 'Unknown server notification'],
    ['{"jsonrpc":"2.0","method":null,"params":{"session_id":"s"}}', 'Unknown server notification'],
    ['{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}', 'Invalid server response'],
    ['{"jsonrpc":"2.0","id":"a","result":1,"error":{"code":1,"message":"x"}}', 'Invalid server response'],
    ['{"jsonrpc":"2.0","id":"a"}', 'Invalid server response'],
    ['{"jsonrpc":"2.0","id":"a","error":{"code":1.5,"message":"x"}}', 'Invalid server error'],
    ['{"jsonrpc":"2.0","id":"a","error":{"code":1}}', 'Invalid server error'],
    ['{"jsonrpc":"2.0","id":"a","error":"boom"}', 'Invalid server error'],
  ];

  it.each(rejected)('rejects %s with "%s"', (frame, text) => {
    expect(() => parseServerMessage(frame)).toThrow(new Error(text));
  });

  it('throws the JSON reader error for a frame that is not JSON', () => {
    expect(() => parseServerMessage('{oops')).toThrow(SyntaxError);
  });

  it('accepts the four notifications and both kinds of reply unchanged', () => {
    const frames = [
      { jsonrpc: '2.0', method: 'session.patch', params: { session_id: 's', patch: null } },
      { jsonrpc: '2.0', method: 'session.patch', params: { session_id: 's', patch: [] } },
      { jsonrpc: '2.0', method: 'session.deleting', params: { session_id: 's' } },
      { jsonrpc: '2.0', method: 'session.delete_failed', params: { session_id: 's', error: 'No.' } },
      { jsonrpc: '2.0', id: 'a', result: null },
      { jsonrpc: '2.0', id: 'a', error: { code: -32000, message: 'Refused.', data: 1 } },
    ];
    for (const frame of frames) {
      expect(parseServerMessage(JSON.stringify(frame))).toEqual(frame);
    }
  });
});
