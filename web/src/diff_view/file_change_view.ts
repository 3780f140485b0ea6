import { applyPatch, parsePatch, structuredPatch, type StructuredPatchHunk } from 'diff';
import type { FileChange } from '../documents/session_document';

export type DiffRowType = 'same' | 'added' | 'removed' | 'changed';

export type DiffRow = {
  oldLine: string;
  newLine: string;
  oldText: string;
  newText: string;
  type: DiffRowType;
};

export type FileOperation = 'Move' | 'Add' | 'Delete' | '';

export type FileChangeView = {
  filePath: string;
  newPath?: string;
  operation: FileOperation;
  representation: 'diff' | 'text' | 'contents' | 'none';
  diff: DiffRow[];
  additions: number;
  deletions: number;
  text: string;
};

// A whole-file diff of a huge file must not freeze the page; past this the patch's own hunks do.
// The diff's work grows with the lines of both texts times the edits it explores, so the
// bound is on that product: a few tens of milliseconds at most, and the same outcome on a
// busy machine as on an idle one, which a bound in wall-clock time would not give.
export const WHOLE_FILE_DIFF_WORK = 4_000_000;

const lineCount = (text: string) => {
  let count = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count += 1;
  return count;
};

function operationOf(change: FileChange): FileOperation {
  if (change.new_path !== null) return 'Move';
  if (change.created) return 'Add';
  if (change.deleted) return 'Delete';
  return '';
}

const isBlank = (text: string) => text.trim() === '';
const trimEnd = (text: string) => text.replace(/[ \t\r\n]+$/, '');

// Whether every hunk's context and removed lines stand in the before text where the hunk says.
function patchFits(beforeLines: readonly string[], hunks: readonly StructuredPatchHunk[]): boolean {
  return hunks.every((hunk) => {
    let at = hunk.oldStart - 1;
    for (const line of hunk.lines) {
      if (line.startsWith('+') || line.startsWith('\\')) continue;
      if (beforeLines[at] !== line.slice(1)) return false;
      at += 1;
    }
    return true;
  });
}

function newTextOf(change: FileChange, patchText: string, hunks: readonly StructuredPatchHunk[]): string | null {
  const before = change.before_text!;
  if (change.after_text !== null) return change.after_text;
  if (change.deleted) return '';
  if (change.patch === null) return null;
  if (patchText === '') return before;
  if (!patchFits(before.split('\n'), hunks)) return null;
  const applied = applyPatch(before, patchText, { fuzzFactor: 0, autoConvertLineEndings: false });
  return applied === false ? null : applied;
}

function wholeFileHunks(before: string, after: string): StructuredPatchHunk[] | undefined {
  const whole = structuredPatch('a', 'b', before, after, undefined, undefined, {
    context: Number.MAX_SAFE_INTEGER,
    maxEditLength: Math.floor(WHOLE_FILE_DIFF_WORK / (lineCount(before) + lineCount(after))),
  });
  return whole?.hunks;
}

function buildRows(hunks: readonly StructuredPatchHunk[]) {
  const rows: DiffRow[] = [];
  let additions = 0;
  let deletions = 0;
  for (const hunk of hunks) {
    let oldLine = hunk.oldStart;
    let newLine = hunk.newStart;
    let removed: string[] = [];
    let added: string[] = [];
    const flush = () => {
      for (let i = 0; i < Math.max(removed.length, added.length); i += 1) {
        const oldText = removed[i];
        const newText = added[i];
        if (oldText !== undefined && newText !== undefined) {
          rows.push({ oldLine: String(oldLine++), newLine: String(newLine++), oldText, newText, type: 'changed' });
        } else if (oldText !== undefined) {
          rows.push({ oldLine: String(oldLine++), newLine: '', oldText, newText: '', type: 'removed' });
        } else {
          rows.push({ oldLine: '', newLine: String(newLine++), oldText: '', newText: newText!, type: 'added' });
        }
      }
      removed = [];
      added = [];
    };
    for (const line of hunk.lines) {
      if (line.startsWith('-')) {
        removed.push(line.slice(1));
        deletions += 1;
      } else if (line.startsWith('+')) {
        added.push(line.slice(1));
        additions += 1;
      } else if (line.startsWith(' ')) {
        flush();
        const text = line.slice(1);
        rows.push({ oldLine: String(oldLine++), newLine: String(newLine++), oldText: text, newText: text, type: 'same' });
      }
    }
    flush();
  }
  return { rows, additions, deletions };
}

/** How one file change is drawn: a diff of rows, the raw patch, the new contents, or its header alone. */
export function toFileChangeView(change: FileChange): FileChangeView {
  const base = {
    filePath: change.path,
    ...(change.new_path !== null ? { newPath: change.new_path } : {}),
    operation: operationOf(change),
    diff: [] as DiffRow[],
    additions: 0,
    deletions: 0,
    text: '',
  };
  const patchText = change.patch ?? '';
  if (change.patch === null && change.after_text !== null && change.before_text === null) {
    return { ...base, representation: 'contents', text: change.after_text };
  }
  if (
    isBlank(patchText) &&
    change.after_text === null &&
    (change.new_path !== null || (change.deleted && change.before_text === null))
  ) {
    return { ...base, representation: 'none' };
  }
  const asText = { ...base, representation: 'text' as const, text: trimEnd(patchText) };
  let hunks: StructuredPatchHunk[];
  try {
    hunks = parsePatch(patchText).flatMap((file) => file.hunks);
    // The parser lets a header without numbers through; such a hunk cannot be placed anywhere.
    if (hunks.some((hunk) => !Number.isInteger(hunk.oldStart) || !Number.isInteger(hunk.newStart))) return asText;
    if (hunks.length === 0 && !isBlank(patchText)) return asText;
    if (change.before_text !== null) {
      const newText = newTextOf(change, patchText, hunks);
      if (newText !== null) hunks = wholeFileHunks(change.before_text, newText) ?? hunks;
    }
  } catch {
    return asText;
  }
  const { rows, additions, deletions } = buildRows(hunks);
  if (change.fragment) {
    for (const row of rows) {
      row.oldLine = '';
      row.newLine = '';
    }
  }
  if (rows.length === 0) return { ...base, representation: 'none' };
  return { ...base, representation: 'diff', diff: rows, additions, deletions };
}
