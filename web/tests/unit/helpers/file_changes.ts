import { createTwoFilesPatch } from 'diff';
import type { FileChange } from '../../../src/documents/session_document';

export function fileChange(fields: Partial<FileChange>): FileChange {
  return {
    path: '/work/app/src/main.ts',
    new_path: null,
    patch: null,
    before_text: null,
    after_text: null,
    created: false,
    deleted: false,
    fragment: false,
    ...fields,
  };
}

/** A file of `count` numbered lines, each ending with a line feed. */
export function numberedLines(count: number, edit?: { line: number; text: string }): string {
  let text = '';
  for (let line = 1; line <= count; line += 1) {
    text += `${edit?.line === line ? edit.text : `const line${line} = ${line};`}\n`;
  }
  return text;
}

export function unifiedPatch(before: string, after: string, context = 3): string {
  return createTwoFilesPatch('a/main.ts', 'b/main.ts', before, after, undefined, undefined, { context });
}
