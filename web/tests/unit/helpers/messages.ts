import type { TextMessage, ToolMessage } from '../../../src/documents/session_document';

export function toolMessage(fields: Partial<ToolMessage>): ToolMessage {
  return {
    id: 'tool-1',
    role: 'assistant',
    type: 'tool',
    name: 'command',
    needs_approval: false,
    running: false,
    completed: false,
    rejected: false,
    cancelled: false,
    failed: false,
    reason: null,
    changes: [],
    command: null,
    file_path: null,
    detail: null,
    output: null,
    error: null,
    exit_code: null,
    signal: null,
    duration_ms: null,
    ...fields,
  };
}

export function textMessage(id: string, text: string, role: 'user' | 'assistant' = 'assistant'): TextMessage {
  return { id, role, type: 'text', text, images: [] };
}
