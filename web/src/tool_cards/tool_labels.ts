import type { FileChangeView } from '../diff_view/file_change_view';
import type { ToolMessage } from '../documents/session_document';
import type { ToolFields } from '../documents/tool_records';

export function toolDisplayName(event: Pick<ToolMessage, 'name'>): string {
  const { name } = event;
  if (typeof name === 'string') return name.charAt(0).toUpperCase() + name.slice(1);
  return name.other;
}

type StatusFields = Pick<ToolMessage, 'cancelled' | 'rejected' | 'exit_code' | 'signal' | 'failed' | 'error'>;

export function toolStatusLabel(event: StatusFields): string | null {
  if (event.cancelled) return 'canceled';
  if (event.rejected) return 'rejected';
  if (event.exit_code !== null && event.exit_code !== 0) return `exit ${event.exit_code}`;
  if (event.signal !== null) return event.signal;
  if (event.failed || event.error !== null) return 'failed';
  return null;
}

/** 1,234 milliseconds read 1.23s. */
export function formatDuration(milliseconds: number): string {
  return `${(milliseconds / 1000).toFixed(2)}s`;
}

/** Paths inside the working directory read relative to it. */
export function shortenPaths(views: readonly FileChangeView[], cwd: string | null): FileChangeView[] {
  if (!cwd) return [...views];
  const prefix = cwd.endsWith('/') ? cwd : `${cwd}/`;
  const shorten = (path: string) => (path.startsWith(prefix) ? path.slice(prefix.length) : path);
  return views.map((view) => ({
    ...view,
    filePath: shorten(view.filePath),
    ...(view.newPath !== undefined ? { newPath: shorten(view.newPath) } : {}),
  }));
}

/** "Move a → b", "Add c", or the bare path. */
export function changeHeading(view: Pick<FileChangeView, 'operation' | 'filePath' | 'newPath'>): string {
  const operation = view.operation === '' ? '' : `${view.operation} `;
  const target = view.newPath !== undefined ? ` → ${view.newPath}` : '';
  return `${operation}${view.filePath}${target}`;
}

const SINGLE_FENCE = /^\s*```([A-Za-z0-9_-]*)\n([\s\S]*)\n```\s*$/;
const BLANK_LINE = /^[ \t]*$/;

function trimBlankLines(text: string): string {
  const lines = text.split('\n');
  let start = 0;
  let end = lines.length;
  while (start < end && BLANK_LINE.test(lines[start]!)) start += 1;
  while (end > start && BLANK_LINE.test(lines[end - 1]!)) end -= 1;
  return lines.slice(start, end).join('\n');
}

/** The text a card's body shows, and the fence language it came in, if any. */
export function toolBodySource(event: ToolFields, hasChanges: boolean, isCommand: boolean) {
  let text = event.output ?? event.error;
  if (text === null && !hasChanges && !isCommand && event.file_path !== null) text = event.detail;
  let language: string | undefined;
  if (text !== null) {
    const fence = SINGLE_FENCE.exec(text);
    // A second fence inside means several blocks, which stay as they were written.
    if (fence && !/(^|\n)```/.test(fence[2]!)) {
      language = fence[1] || undefined;
      text = fence[2]!;
    }
    text = trimBlankLines(text);
  }
  const shown = text !== null && text.trim() !== '' && !hasChanges ? text : null;
  return { text: shown, language };
}
