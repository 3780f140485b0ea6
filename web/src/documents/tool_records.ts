import type { FileChange, ToolMessage, ToolName } from './session_document';

// A tool card is what the person answers a permission request with, so one member of
// the wrong type must not cost the whole card: each member is read for its type, and
// one that breaks it counts as absent (a text as null, a flag as false). The members
// a card reads go through here; the file changes separately, since they are the
// costly part to draw and keep their identity while the rest of the message streams.

export type ToolFields = Omit<ToolMessage, 'changes' | 'role' | 'sent'>;

type Members = Record<string, unknown>;

const isRecord = (value: unknown): value is Members => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const flag = (value: unknown): boolean => value === true;
const count = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

function toolName(value: unknown): ToolName {
  if (typeof value === 'string') return value as ToolName;
  return { other: isRecord(value) && typeof value.other === 'string' ? value.other : '' };
}

/** The card's members of a tool message, each of its own type. */
export function readToolFields(message: ToolMessage): ToolFields {
  const members = message as unknown as Members;
  return {
    id: text(members.id) ?? '',
    type: 'tool',
    name: toolName(members.name),
    needs_approval: flag(members.needs_approval),
    running: flag(members.running),
    completed: flag(members.completed),
    rejected: flag(members.rejected),
    cancelled: flag(members.cancelled),
    failed: flag(members.failed),
    error: text(members.error),
    reason: text(members.reason),
    command: text(members.command),
    file_path: text(members.file_path),
    detail: text(members.detail),
    output: text(members.output),
    signal: text(members.signal),
    duration_ms: count(members.duration_ms),
    exit_code: count(members.exit_code),
  };
}

/** The file changes of a tool message; a list that is none, or an entry that is no record, counts as no change. */
export function readFileChanges(changes: unknown): FileChange[] {
  if (!Array.isArray(changes)) return [];
  return changes.filter(isRecord).map((change) => ({
    path: text(change.path) ?? '',
    new_path: text(change.new_path),
    patch: text(change.patch),
    before_text: text(change.before_text),
    after_text: text(change.after_text),
    created: flag(change.created),
    deleted: flag(change.deleted),
    fragment: flag(change.fragment),
  }));
}
