import { afterEach, describe, expect, it, vi } from 'vitest';
import { ActionPopup, type PopupAction } from '../../src/controls/action_popup';
import { AgentIdentity, AgentMark } from '../../src/controls/agent_mark';
import { agentDisplayName } from '../../src/controls/agent_traits';
import { FitSelect } from '../../src/controls/fit_select';
import { FullscreenButton } from '../../src/controls/fullscreen_button';
import { isTextInput } from '../../src/controls/is_text_input';
import { KEY_COMMANDS, matchesKey, sessionIndexes } from '../../src/controls/key_commands';
import { KeyHint } from '../../src/controls/key_hint';
import { act, cleanup, render } from './helpers/render';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('key commands', () => {
  it('matches physical keys and maps the digit keys to tab indexes', () => {
    expect(matchesKey({ code: 'KeyE' }, 'reject')).toBe(true);
    expect(matchesKey({ code: 'KeyE' }, 'allow')).toBe(false);
    expect(KEY_COMMANDS.textMode).toEqual(KEY_COMMANDS.exitTextMode);
    expect([sessionIndexes.Digit1, sessionIndexes.Digit9, sessionIndexes.Digit0, sessionIndexes.Numpad0]).toEqual([0, 8, 9, 9]);
    expect(sessionIndexes.Digit10).toBeUndefined();
  });

  it('draws a hint only while active, hidden from assistive technology', () => {
    const view = render(
      <>
        <KeyHint className="extra">Q</KeyHint>
        <KeyHint active={false}>E</KeyHint>
      </>,
    );
    const hints = view.container.querySelectorAll('kbd');
    expect(hints).toHaveLength(1);
    expect(hints[0]!.className).toBe('key-hint extra');
    expect(hints[0]!.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('isTextInput', () => {
  function element(html: string, selector = '#target'): Element {
    const host = document.createElement('div');
    host.innerHTML = html;
    document.body.append(host);
    return host.querySelector(selector)!;
  }

  it.each([
    ['<textarea id="target"></textarea>', true],
    ['<input id="target">', true],
    ['<input id="target" type="search">', true],
    ['<input id="target" type="checkbox">', false],
    ['<input id="target" type="SUBMIT">', false],
    ['<div contenteditable="true"><b id="target">x</b></div>', true],
    ['<div contenteditable="true"><b contenteditable="false" id="target">x</b></div>', false],
    ['<button id="target">x</button>', false],
    ['<select id="target"></select>', false],
  ])('%s is %s', (html, expected) => {
    expect(isTextInput(element(html))).toBe(expected);
  });

  it('is false for no element and for the window', () => {
    expect(isTextInput(null)).toBe(false);
    expect(isTextInput(window)).toBe(false);
  });
});

describe('ActionPopup', () => {
  const chosen: string[] = [];
  const actions: PopupAction[] = [
    { label: 'Compact', content: <span>Compact now</span>, onSelect: () => chosen.push('Compact') },
    { label: 'Relaunch', content: 'Relaunch', onSelect: () => chosen.push('Relaunch') },
  ];
  const popup = () => document.body.querySelector<HTMLElement>('[role="menu"]');
  const press = (target: EventTarget, key: string) =>
    act(() => {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    });

  it('opens on click with its items, and an item closes it and runs its action', () => {
    const view = render(<ActionPopup actions={actions} ariaLabel="Session actions" buttonContent="More" popupClassName="extra" />);
    const button = view.container.querySelector('button')!;
    expect(popup()).toBeNull();
    act(() => button.click());
    const menu = popup()!;
    expect(menu.className).toBe('action-popup floating-panel extra');
    expect(menu.dataset.placement).toBe('below');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(button.getAttribute('aria-controls')).toBe(menu.id);
    const items = [...menu.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')];
    expect(items.map((item) => item.textContent)).toEqual(['Compact now', 'Relaunch']);
    act(() => items[1]!.click());
    expect(chosen).toEqual(['Relaunch']);
    expect(popup()).toBeNull();
  });

  it('stays open on Escape in a text field and closes on Escape elsewhere or a press outside', () => {
    const view = render(
      <>
        <textarea aria-label="Prompt" />
        <ActionPopup actions={actions} ariaLabel="Session actions" buttonContent="More" />
      </>,
    );
    const button = view.container.querySelector('button')!;
    act(() => button.click());
    press(view.container.querySelector('textarea')!, 'Escape');
    expect(popup()).not.toBeNull();
    press(document.body, 'Escape');
    expect(popup()).toBeNull();

    act(() => button.click());
    act(() => {
      document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    });
    expect(popup()).toBeNull();
  });

  it('lets the button handler cancel the toggle', () => {
    const view = render(
      <ActionPopup
        actions={actions}
        ariaLabel="Threads"
        buttonContent="Tab"
        buttonProps={{ onClick: (event) => event.preventDefault() }}
      />,
    );
    act(() => view.container.querySelector('button')!.click());
    expect(popup()).toBeNull();
  });

  it('shows a preview for 1,000 ms after the latest preview key', () => {
    vi.useFakeTimers();
    const element = (key: number | undefined) => (
      <ActionPopup actions={actions} ariaLabel="Threads" buttonContent="Tab" previewKey={key} />
    );
    const view = render(element(undefined));
    expect(popup()).toBeNull();
    view.rerender(element(1));
    expect(popup()!.hasAttribute('data-thread-preview')).toBe(true);
    act(() => vi.advanceTimersByTime(600));
    view.rerender(element(2));
    act(() => vi.advanceTimersByTime(900));
    expect(popup()).not.toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(popup()).toBeNull();
    view.rerender(element(3));
    expect(popup()).not.toBeNull();
    view.rerender(element(undefined));
    expect(popup()).toBeNull();
  });

  it('shows nothing while disabled', () => {
    const view = render(<ActionPopup actions={actions} ariaLabel="Threads" buttonContent="Tab" disabled previewKey={1} />);
    expect(popup()).toBeNull();
    expect(view.container.querySelector('button')!.disabled).toBe(true);
  });
});

describe('FitSelect', () => {
  const options = [
    { label: 'GPT 5', value: 'gpt-5' },
    { label: 'GPT 5 mini', value: 'gpt-5-mini' },
  ];
  const shown = (container: HTMLElement) =>
    [...container.querySelectorAll('option')].map((option) => [option.value, option.textContent, option.disabled]);

  it('shows a value that is not among the options, disabled, as the current entry', () => {
    const view = render(<FitSelect ariaLabel="Model" onChange={() => undefined} options={options} value="o3" pending />);
    expect(shown(view.container)).toEqual([
      ['o3', 'o3 pending', true],
      ['gpt-5', 'GPT 5', false],
      ['gpt-5-mini', 'GPT 5 mini', false],
    ]);
    expect(view.container.querySelector('.select-measure')!.textContent).toBe('o3 pending');
    expect(view.container.querySelector('select')!.value).toBe('o3');
  });

  it('offers the placeholder for an empty value and marks the current option while pending', () => {
    const empty = render(<FitSelect ariaLabel="Effort" onChange={() => undefined} options={options} value="" placeholder="Effort" />);
    expect(shown(empty.container)[0]).toEqual(['', 'Effort', true]);
    const pending = render(<FitSelect ariaLabel="Model" onChange={() => undefined} options={options} value="gpt-5-mini" pending />);
    expect(shown(pending.container)).toEqual([
      ['gpt-5', 'GPT 5', false],
      ['gpt-5-mini', 'GPT 5 mini pending', false],
    ]);
  });

  it('reports the chosen value and gives up the focus', () => {
    const onChange = vi.fn();
    const view = render(<FitSelect ariaLabel="Model" onChange={onChange} options={options} value="gpt-5" className="model" />);
    const select = view.container.querySelector('select')!;
    expect(select.className).toBe('model');
    select.focus();
    act(() => {
      select.value = 'gpt-5-mini';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(onChange).toHaveBeenCalledWith('gpt-5-mini');
    expect(document.activeElement).not.toBe(select);
  });
});

describe('agents', () => {
  it.each([
    ['codex', 'Codex'],
    ['claude-code', 'Claude Code'],
    ['copilot', 'GitHub Copilot'],
    ['opencode', 'OpenCode'],
    ['gemini', 'Gemini CLI'],
    ['antigravity', 'Antigravity'],
    ['toString', 'toString'],
    ['someone-else', 'someone-else'],
  ])('names %s as %s', (id, name) => {
    expect(agentDisplayName(id)).toBe(name);
  });

  it('masks a mark for agents that have one and shows the bot icon otherwise', () => {
    const view = render(
      <>
        <AgentMark agentId="codex" className="big" />
        <AgentMark agentId="copilot" />
        <AgentIdentity agentId="claude-code" name="Claude Code" />
      </>,
    );
    const mark = view.container.querySelector<HTMLElement>('span.agent-mark.big')!;
    expect(mark.getAttribute('aria-hidden')).toBe('true');
    expect(mark.getAttribute('style')).toContain('data:image/svg+xml');
    expect(view.container.querySelector('svg.ui-icon')).not.toBeNull();
    const identity = view.container.querySelector('.agent-identity')!;
    expect(identity.getAttribute('role')).toBe('img');
    expect(identity.getAttribute('aria-label')).toBe('Claude Code');
  });
});

describe('FullscreenButton', () => {
  it('is absent in a browser without full-screen support', () => {
    const view = render(<FullscreenButton />);
    expect(view.container.innerHTML).toBe('');
  });

  it('asks for full screen, then offers to leave it when the page is in full screen', () => {
    const root = document.documentElement as HTMLElement & { requestFullscreen: () => Promise<void> };
    let fullscreenElement: Element | null = null;
    Object.defineProperty(document, 'fullscreenEnabled', { configurable: true, get: () => true });
    Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => fullscreenElement });
    const request = vi.fn(async () => {
      fullscreenElement = root;
      document.dispatchEvent(new Event('fullscreenchange'));
    });
    root.requestFullscreen = request;
    const exit = vi.fn(async () => undefined);
    document.exitFullscreen = exit;

    const view = render(<FullscreenButton />);
    const button = view.container.querySelector<HTMLButtonElement>('button.fullscreen-trigger')!;
    expect(button.getAttribute('aria-label')).toBe('Enter full screen');
    expect(button.querySelector('kbd')!.textContent).toBe('F');
    act(() => button.click());
    expect(request).toHaveBeenCalledTimes(1);
    expect(button.getAttribute('title')).toBe('Exit full screen');
    act(() => button.click());
    expect(exit).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledTimes(1);
    for (const key of ['fullscreenEnabled', 'fullscreenElement']) delete (document as unknown as Record<string, unknown>)[key];
  });
});
