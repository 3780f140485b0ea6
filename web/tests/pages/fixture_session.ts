import { createTwoFilesPatch } from 'diff';
import type { ToolMessage } from '../../src/documents/session_document';
import type { SessionRecord } from '../../src/documents/session_patch';
import { queueEntry, sessionRecord, threadRecord } from '../unit/helpers/documents';
import { textMessage, toolMessage } from '../unit/helpers/messages';

const BEFORE = Array.from({ length: 40 }, (_, index) => `export const value${index + 1} = ${index + 1};`).join('\n') + '\n';
const AFTER = BEFORE.replace('export const value20 = 20;', 'export const value20 = twenty();');

const tool = (id: string, fields: Partial<ToolMessage>) => toolMessage({ id, ...fields });
const text = (id: string, role: 'user' | 'assistant', body: string) => textMessage(id, body, role);

const REPLY = [
  'Here is the plan, with the numbers **as measured**:',
  '',
  '| step | time |',
  '| --- | ---: |',
  '| parse | 12 ms |',
  '| render | 3 ms |',
  '',
  'The cost grows as $$O(n \\log n)$$ in the size of the input.',
  '',
  '```ts',
  'export function total(values: number[]): number {',
  '  return values.reduce((sum, value) => sum + value, 0);',
  '}',
  '```',
].join('\n');

/** A Claude Code turn: a question, an answer with a table, a formula and code, a command, and an edit asking approval. */
export function fixtureSession(): SessionRecord {
  return sessionRecord({
    id: 'fixture-session',
    agent: 'claude',
    main_thread_id: 'main',
    title: 'Tidy the values module',
    is_loading: false,
    is_terminating: false,
    never_saved: false,
    can_continue: false,
    can_relaunch: false,
    queue: [queueEntry('q1', 'Then run the tests.')],
    threads: {
      main: threadRecord({
        cwd: '/work/app',
        error: null,
        is_thinking: true,
        can_stop: true,
        is_stopping: false,
        messages: [
          text('m1', 'user', 'Make `value20` come from a function.'),
          text('m2', 'assistant', REPLY),
          tool('m3', { command: 'npm test -- values', completed: true, exit_code: 0, duration_ms: 2345, output: 'PASS values.test.ts\nTests: 12 passed' }),
          tool('m4', {
            name: 'patch',
            needs_approval: true,
            reason: 'Replace the constant with a call.',
            changes: [{
              path: '/work/app/src/values.ts', new_path: null, before_text: BEFORE, after_text: null,
              patch: createTwoFilesPatch('a/src/values.ts', 'b/src/values.ts', BEFORE, AFTER),
              created: false, deleted: false, fragment: false,
            }],
          }),
        ],
      }),
    },
  });
}

/** A long thread: 100 messages, each with a long code block, the last one streaming. */
export function longSession(): SessionRecord {
  const code = Array.from({ length: 60 }, (_, line) => `  const item${line} = compute(${line}, "text ${line}"); // step ${line}`).join('\n');
  const messages = Array.from({ length: 100 }, (_, index) =>
    text(`long-${index}`, index % 2 === 0 ? 'user' : 'assistant', `Message ${index}\n\n\`\`\`ts\nfunction block${index}() {\n${code}\n}\n\`\`\`\n\nStreaming: `),
  );
  return { ...fixtureSession(), id: 'long-session', queue: [], threads: { main: threadRecord({ cwd: '/work/app', error: null, messages }) } };
}
