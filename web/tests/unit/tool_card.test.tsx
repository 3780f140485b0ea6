import { afterEach, describe, expect, it, vi } from 'vitest';
import { ToolCard } from '../../src/tool_cards/tool_card';
import { ToolDetailsContext, type ToolDetails } from '../../src/tool_cards/tool_details_context';
import { formatDuration, toolDisplayName, toolStatusLabel } from '../../src/tool_cards/tool_labels';
import type { ToolMessage } from '../../src/documents/session_document';
import { fileChange, numberedLines, unifiedPatch } from './helpers/file_changes';
import { toolMessage } from './helpers/messages';
import { TEST_PALETTE } from './helpers/palette';
import { act, cleanup, render } from './helpers/render';

afterEach(cleanup);

function card(event: ToolMessage, options: { details?: ToolDetails; onDecision?: () => void; isPending?: boolean } = {}) {
  const element = (message: ToolMessage, details = options.details ?? 'expanded') => (
    <ToolDetailsContext.Provider value={details}>
      <ToolCard
        event={message}
        cwd="/work/app"
        isPending={options.isPending ?? false}
        decisionPending={false}
        onDecision={options.onDecision ?? (() => {})}
        scheme={TEST_PALETTE}
      />
    </ToolDetailsContext.Provider>
  );
  const rendered = render(element(event));
  const text = (selector: string) => rendered.container.querySelector(selector)?.textContent ?? null;
  const codeLines = () => [...rendered.container.querySelectorAll('pre .code-line')].map((line) => line.textContent);
  return { ...rendered, text, codeLines, update: (message: ToolMessage, details?: ToolDetails) => rendered.rerender(element(message, details)) };
}

describe('tool labels', () => {
  it.each([
    [{ cancelled: true, failed: true }, 'canceled'],
    [{ rejected: true }, 'rejected'],
    [{ exit_code: 2, failed: true }, 'exit 2'],
    [{ signal: 'SIGKILL' }, 'SIGKILL'],
    [{ failed: true }, 'failed'],
    [{ error: 'No such file.' }, 'failed'],
    [{ completed: true, exit_code: 0 }, null],
    [{ running: true }, null],
  ])('status of %o is %s', (fields, label) => {
    expect(toolStatusLabel(toolMessage(fields))).toBe(label);
  });

  it('names tools and formats durations', () => {
    expect([toolDisplayName({ name: 'read' }), toolDisplayName({ name: { other: 'mcp__db__query' } })]).toEqual(['Read', 'mcp__db__query']);
    expect([formatDuration(1234), formatDuration(0), formatDuration(61_005)]).toEqual(['1.23s', '0.00s', '61.01s']);
  });
});

describe('ToolCard', () => {
  it('shows a command with its exit code and duration, and only the duration once it succeeded', () => {
    const failed = card(toolMessage({ command: 'make test', exit_code: 2, failed: true, duration_ms: 1234, output: 'boom' }));
    expect([failed.text('.tool-name'), failed.text('.tool-subject'), failed.text('.tool-duration'), failed.text('.tool-status')]).toEqual([
      'Command', 'make test', '1.23s', 'exit 2',
    ]);
    expect(failed.container.querySelector('pre')?.getAttribute('aria-label')).toBe('Output from make test');
    expect(failed.container.querySelector('pre')?.className).toContain('language-bash');
    const passed = card(toolMessage({ id: 'ok', command: 'ls', completed: true, exit_code: 0, duration_ms: 50 }));
    expect([passed.text('.tool-duration'), passed.text('.tool-status')]).toEqual(['0.05s', null]);
  });

  it('shows the input of a read tool with the path as subject', () => {
    const read = card(toolMessage({ name: 'read', file_path: 'src/a.ts', detail: '{\n  "limit": 5\n}' }));
    expect(read.text('.tool-subject')).toBe('src/a.ts');
    expect(read.container.querySelector('pre')?.getAttribute('aria-label')).toBe('Input to Read');
    expect(read.codeLines()).toEqual(['{', '  "limit": 5', '}']);
  });

  it('highlights an output that is one fenced diff block as a diff', () => {
    const shown = card(toolMessage({ name: { other: 'git' }, output: '\n```diff\n-a\n+b\n```\n' }));
    const code = shown.container.querySelector('pre')!;
    expect(code.className).toContain('language-diff');
    expect([...code.querySelectorAll('.code-line')].map((line) => line.className)).toEqual([
      'code-line diff-line-removed', 'code-line diff-line-added',
    ]);
  });

  it.each([
    ['a created file known only by its contents', fileChange({ created: true, after_text: 'one\ntwo' }), 'Add src/main.ts', 'Original contents unavailable.'],
    ['a deletion without patch', fileChange({ deleted: true }), 'Delete src/main.ts', null],
    ['a move without patch', fileChange({ new_path: '/work/app/src/next.ts' }), 'Move src/main.ts → src/next.ts', null],
    ['a patch that does not parse', fileChange({ patch: 'garbage @@ here' }), 'src/main.ts', null],
  ])('shows %s', (_name, change, heading, note) => {
    const shown = card(toolMessage({ name: 'patch', changes: [change] }));
    expect(shown.text('.tool-name')).toBe('Patch');
    expect(shown.text('.tool-subheader code')).toBe(heading);
    expect(shown.text('p.tool-output')).toBe(note);
    if (change.after_text !== null) expect(shown.container.querySelector('pre')?.getAttribute('aria-label')).toBe('Contents of src/main.ts');
    if (change.patch !== null) expect(shown.container.querySelector('pre')?.getAttribute('aria-label')).toBe('Changes to src/main.ts');
    if (change.patch === null && change.after_text === null) expect(shown.container.querySelector('.file-change')?.children).toHaveLength(1);
  });

  it('asks for approval with the reason, calls back on Allow, and collapses once answered', () => {
    const onDecision = vi.fn();
    const before = numberedLines(30);
    const change = fileChange({ before_text: before, patch: unifiedPatch(before, numberedLines(30, { line: 12, text: 'edited();' })) });
    const asking = toolMessage({ name: 'patch', needs_approval: true, reason: 'Fix the off-by-one.', changes: [change] });
    const shown = card(asking, { details: 'approval', onDecision, isPending: true });
    expect(shown.container.querySelector('section.tool-call')?.getAttribute('aria-label')).toBe('Permission request');
    expect(shown.container.querySelector('.tool-card')?.className).toContain('review-card');
    expect(shown.text('.tool-reason')).toBe('Fix the off-by-one.');
    expect(shown.text('.additions')).toBe('+1');
    expect(shown.text('.deletions')).toBe('\u22121');
    expect(shown.text('.allow-action')).toBe('QAllow');
    act(() => (shown.container.querySelector('.allow-action') as HTMLButtonElement).click());
    expect(onDecision).toHaveBeenCalledWith('tool-1', 'allow');

    shown.update({ ...asking, needs_approval: false, completed: true });
    expect(shown.container.querySelector('.tool-reason')).toBeNull();
    expect(shown.container.querySelector('.file-changes')).toBeNull();
    expect(shown.text('.tool-subject')).toBe('src/main.ts');
  });

  // Members of the wrong type, as a faulty server could send them: the person can still answer.
  it.each<[string, Record<string, unknown>, { title: string; subject: string | null }]>([
    ['an object as reason', { reason: { why: 'tests' } }, { title: 'Command', subject: 'rm -rf build' }],
    ['a number as reason', { reason: 7 }, { title: 'Command', subject: 'rm -rf build' }],
    ['no change list', { changes: null }, { title: 'Command', subject: 'rm -rf build' }],
    ['a change list with a null entry', { changes: [null], name: 'patch' }, { title: 'Patch', subject: 'rm -rf build' }],
    ['a null name', { name: null }, { title: '', subject: 'rm -rf build' }],
    ['an object as command and output', { command: { argv: ['rm'] }, output: { text: 'x' } }, { title: 'Command', subject: null }],
  ])('keeps Allow and Reject on an approval with %s', (_name, members, { title, subject }) => {
    const onDecision = vi.fn();
    const asking = { ...toolMessage({ id: 'ask-1', command: 'rm -rf build', needs_approval: true, reason: 'Clean up.' }), ...members } as ToolMessage;
    const shown = card(asking, { details: 'approval', onDecision, isPending: true });
    expect(shown.container.querySelector('.message-unreadable')).toBeNull();
    expect([shown.text('.tool-name'), shown.text('.tool-subject')]).toEqual([title, subject]);
    if (typeof asking.reason !== 'string') expect(shown.container.querySelector('.tool-reason')).toBeNull();
    act(() => (shown.container.querySelector('.reject-action') as HTMLButtonElement).click());
    act(() => (shown.container.querySelector('.allow-action') as HTMLButtonElement).click());
    expect(onDecision.mock.calls).toEqual([
      ['ask-1', 'reject'],
      ['ask-1', 'allow'],
    ]);
  });

  it('starts collapsed or expanded by the setting and opens on a click', () => {
    const output = toolMessage({ command: 'ls', output: 'a\nb', completed: true });
    expect(card(output, { details: 'collapsed' }).container.querySelector('pre')).toBeNull();
    const shown = card({ ...output, id: 'x' }, { details: 'approval' });
    expect(shown.container.querySelector('pre')).toBeNull();
    act(() => (shown.container.querySelector('.tool-card') as HTMLElement).click());
    expect(shown.codeLines()).toEqual(['a', 'b']);
    const header = shown.container.querySelector('.tool-header') as HTMLElement;
    expect(header.getAttribute('aria-expanded')).toBe('true');
    act(() => header.click());
    expect(shown.container.querySelector('pre')).toBeNull();
  });

  it('toggles on Enter only on the header itself, not on a focused Reject button', () => {
    const onDecision = vi.fn();
    const shown = card(toolMessage({ command: 'rm -rf build', needs_approval: true, output: 'pending' }), { onDecision });
    const reject = shown.container.querySelector('.reject-action') as HTMLButtonElement;
    act(() => {
      reject.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(shown.container.querySelector('pre')).not.toBeNull();
    const header = shown.container.querySelector('.tool-header') as HTMLElement;
    act(() => {
      header.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(shown.container.querySelector('pre')).toBeNull();
    act(() => reject.click());
    expect(onDecision).toHaveBeenCalledWith('tool-1', 'reject');
    expect(shown.container.querySelector('pre')).toBeNull();
  });
});
