import { createRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Composer, type ComposerProps } from '../../src/composer/composer';
import type { SessionRecord } from '../../src/documents/session_patch';
import { queueEntry, sessionRecord, threadRecord, threadRecords } from './helpers/documents';
import { toolMessage } from './helpers/messages';
import { act, cleanup, render } from './helpers/render';

function session(extra: Partial<SessionRecord> = {}): SessionRecord {
  return sessionRecord({
    id: 'codex/1',
    agent: 'codex',
    main_thread_id: 'main',
    threads: threadRecords({
      main: { model: 'openai/gpt-5', effort: 'high', fast: false, cwd: '/work/main', context_tokens: 1_234_567, context_limit: 2_000_000 },
      child: { model: 'openai/o3', effort: 'low', fast: null, cwd: '/work/child', context_tokens: 900 },
    }),
    approval_mode: 'auto',
    available_models: ['openai/gpt-5', 'openai/o3', 'xai/grok-4'],
    available_efforts: ['low', 'high'],
    fast_available: true,
    ...extra,
  });
}

function show(overrides: Partial<ComposerProps> = {}) {
  const calls = { config: vi.fn(), approval: vi.fn(), compact: vi.fn() };
  const props: ComposerProps = {
    session: session(),
    threadId: 'main',
    readOnly: false,
    mode: 'command',
    prompt: '',
    attachments: [],
    sending: false,
    textareaRef: createRef(),
    dictationButtonRef: createRef(),
    dictationState: { requesting_microphone: false, recording: false, transcribing: false },
    dictationError: undefined,
    dictationTargetName: undefined,
    onDictationToggle: vi.fn(),
    onDictationRetry: vi.fn(),
    onDictationDiscard: vi.fn(),
    onSubmit: vi.fn(),
    onPromptChange: vi.fn(),
    onModeChange: vi.fn(),
    onAddImages: vi.fn(),
    onRemoveImage: vi.fn(),
    onApprovalModeChange: calls.approval,
    onCompact: calls.compact,
    onConfigChange: calls.config,
    onHeightChange: vi.fn(),
    ...overrides,
  };
  const view = render(<Composer {...props} />);
  return { view, calls, props };
}

const select = (label: string) => document.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`);

afterEach(cleanup);

describe('the composer', () => {
  it('shows a child thread read-only with its own settings while the approval toggle still works', () => {
    const { calls } = show({ threadId: 'child', readOnly: true });
    expect(select('Model')!.disabled).toBe(true);
    expect([...select('Model')!.options].map((option) => option.textContent)).toEqual(['O3']);
    expect([...select('Effort')!.options].map((option) => option.textContent)).toEqual(['Low']);
    expect(select('Provider')).toBeNull();
    const fast = document.querySelector<HTMLInputElement>('input[aria-label="Fast"]')!;
    expect([fast.disabled, fast.indeterminate]).toEqual([true, true]);
    expect(document.querySelector('.session-path')!.textContent).toBe('/work/child');
    expect(document.querySelector('.usage-summary')!.textContent).toBe('1K');
    expect(document.querySelector('.mode-switch')!.hasAttribute('disabled')).toBe(true);
    expect(document.querySelector('.session-bar-input-row')).toBeNull();
    const approval = document.querySelector<HTMLButtonElement>('.approval-mode')!;
    expect(approval.title).toBe('Changes Main’s permission mode. Existing sub-agents keep their own permissions.');
    act(() => approval.click());
    expect(calls.approval).toHaveBeenCalledWith('manual');
  });

  it('lists the models of the picked provider and sends a model only once one is picked', () => {
    const { calls } = show();
    expect([...select('Provider')!.options].map((option) => option.textContent)).toEqual(['OpenAI', 'xAI']);
    act(() => {
      select('Provider')!.value = 'xai';
      select('Provider')!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(select('Model')!.value).toBe('');
    expect(select('Model')!.selectedOptions[0]!.textContent).toBe('Model');
    expect(calls.config).not.toHaveBeenCalled();
    act(() => {
      select('Model')!.value = 'xai/grok-4';
      select('Model')!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(calls.config).toHaveBeenCalledWith('model', 'xai/grok-4');
    act(() => document.querySelector<HTMLInputElement>('input[aria-label="Fast"]')!.click());
    expect(calls.config).toHaveBeenLastCalledWith('fast', true);
  });

  it.each<[string, Partial<SessionRecord>, boolean]>([
    ['nothing waits', {}, false],
    ['/compact waits in the queue', { queue: [queueEntry('q', ' /compact ')] }, true],
    [
      'a compaction runs',
      { threads: { main: threadRecord({ messages: [toolMessage({ id: 't', name: 'compact', running: true })] }) } },
      true,
    ],
  ])('offers Compact context unless %s', (_name, extra, disabled) => {
    show({ session: session(extra) });
    expect(document.querySelector<HTMLButtonElement>('.usage-summary')!.disabled).toBe(disabled);
  });

  it('reads the context usage of the main thread with both numbers in full in the title', () => {
    show();
    const usage = document.querySelector<HTMLButtonElement>('.usage-summary')!;
    expect(usage.textContent).toBe('1.2M / 2M');
    expect(usage.title).toBe(`${(1_234_567).toLocaleString()} of ${(2_000_000).toLocaleString()} context tokens.`);
  });

  it('shows a queued approval change as pending with a title that offers the other mode', () => {
    show({ session: session({ approval_mode: 'auto', queue: [queueEntry('q', '/approval manual')] }) });
    const approval = document.querySelector<HTMLButtonElement>('.approval-mode')!;
    expect(approval.textContent).toBe('AManual pending');
    expect(approval.getAttribute('aria-pressed')).toBe('false');
    expect(approval.title).toBe('The agent has not acknowledged Manual mode. Click to request Auto mode.');
  });

  // Images come through the attach button and drops; a paste is the field's own business.
  it.each([
    ['an image alone', ['Files']],
    ['an image with its text', ['Files', 'text/plain']],
  ])('attaches nothing when %s is pasted into the prompt field, and leaves the paste to the field', (_name, types) => {
    const { props } = show({ mode: 'text' });
    const image = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'shot.png', { type: 'image/png' });
    const paste = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(paste, 'clipboardData', { value: { files: [image], types, getData: () => '' } });
    act(() => {
      document.querySelector('textarea[aria-label="Prompt"]')!.dispatchEvent(paste);
    });
    expect(props.onAddImages).not.toHaveBeenCalled();
    expect(paste.defaultPrevented).toBe(false);
  });
});
