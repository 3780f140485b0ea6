import type { FileChange } from '../diff_view/file_change_view';
import type { MessageImage } from '../markdown/message_image';

export type ToolName = string | { other: string };

/** A thread's tool message as the session document holds it. */
export type ToolMessage = {
  id: string;
  role: 'user' | 'assistant';
  type: 'tool';
  name: ToolName;
  needs_approval: boolean;
  running: boolean;
  completed: boolean;
  rejected: boolean;
  cancelled: boolean;
  failed: boolean;
  reason: string | null;
  changes: FileChange[];
  command: string | null;
  file_path: string | null;
  detail: string | null;
  output: string | null;
  error: string | null;
  exit_code: number | null;
  signal: string | null;
  duration_ms: number | null;
  sent?: boolean;
};

export type TextMessage = {
  id: string;
  role: 'user' | 'assistant';
  type: 'text';
  text: string | null;
  images: MessageImage[];
  sent?: boolean;
};

export type ThreadMessage = ToolMessage | TextMessage;
