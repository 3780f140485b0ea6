import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../src/documents/session_patch';
import { NEW_SESSION } from '../../src/state/client_state';
import type { TabView } from '../../src/state/tab_status';
import type { ThreadMenuPreview } from '../../src/state/thread_order';
import { dragOrder } from '../../src/tabs/drag_order';
import { TabBar } from '../../src/tabs/tab_bar';
import { sessionRecord, threadRecords } from './helpers/documents';
import { act, cleanup, render } from './helpers/render';

afterEach(cleanup);

function doc(id: string, extra: Partial<SessionRecord> = {}): SessionRecord {
  return sessionRecord({
    id,
    agent: 'codex',
    main_thread_id: 'main',
    threads: threadRecords({ main: {}, kid: { parent_thread_id: 'main', name: 'Kid', is_active: true } }),
    can_set_title: true,
    ...extra,
  });
}

function setup(tabs: TabView[], activeId: string, canCreate = true, threadMenuPreview?: ThreadMenuPreview) {
  const handlers = {
    onSelect: vi.fn(),
    onNewSelect: vi.fn(),
    onClose: vi.fn(),
    onRename: vi.fn(),
    onReorder: vi.fn(),
    onSelectThread: vi.fn(),
  };
  const view = render(
    <TabBar
      activeId={activeId}
      canCreate={canCreate}
      tabs={tabs}
      selectedThreadIds={new Map()}
      threadMenuPreview={threadMenuPreview}
      settingsPanel={null}
      {...handlers}
    />,
  );
  const tabButton = (index: number) => view.container.querySelectorAll<HTMLButtonElement>('.tab-button')[index]!;
  return { view, handlers, tabButton };
}

function click(element: Element, init: MouseEventInit = {}) {
  act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }));
  });
}

describe('TabBar', () => {
  it.each([
    ['the active tab', 'codex/1', true],
    ['another tab', 'codex/2', false],
  ])('flashes the thread menu of a preview for %s only', (_name, previewed, shown) => {
    const tabs = ['codex/1', 'codex/2'].map((id) => ({ id, session: doc(id), error: undefined }));
    setup(tabs, 'codex/1', true, { sessionId: previewed, sequence: 1 });
    const popup = document.querySelector('.action-popup');
    expect(popup !== null).toBe(shown);
    if (shown) {
      expect(popup!.hasAttribute('data-thread-preview')).toBe(true);
      expect([...popup!.querySelectorAll('.thread-menu-entry')].map((entry) => entry.textContent)).toEqual(['Main', 'Kid']);
    }
  });

  it('labels tabs with hint, title and status and counts running children', () => {
    const { tabButton, view } = setup(
      [
        { id: 'codex/1', session: doc('codex/1', { title: 'Fix it' }), error: undefined },
        { id: 'codex/2', session: undefined, error: 'Gone.' },
      ],
      'codex/1',
    );
    expect(tabButton(0).getAttribute('aria-label')).toBe('1, Fix it, active');
    expect(tabButton(1).getAttribute('aria-label')).toBe('2, codex/2, unavailable');
    expect(tabButton(1).title).toBe('Gone.');
    expect(view.container.querySelector('.tab-children')?.getAttribute('aria-label')).toBe('1 running children');
    expect(view.container.querySelectorAll('.tab-close')).toHaveLength(1);
  });

  it('selects an inactive tab without opening its menu, and opens the thread menu of the active one', () => {
    const { tabButton, handlers } = setup(
      [
        { id: 'a', session: doc('a'), error: undefined },
        { id: 'b', session: doc('b'), error: undefined },
      ],
      'a',
    );
    click(tabButton(1));
    expect(handlers.onSelect).toHaveBeenCalledWith('b');
    expect(document.querySelector('[role=menu]')).toBeNull();
    click(tabButton(0));
    const items = [...document.querySelectorAll('[role=menuitem]')];
    expect(items.map((item) => item.textContent)).toEqual(['Main', 'Kid']);
    expect(items[0]!.querySelector('[aria-current=true]')).not.toBeNull();
    click(items[1]!);
    expect(handlers.onSelectThread).toHaveBeenCalledWith('a', 'kid');
  });

  it('renames on double click: Enter sends the trimmed new title, Escape sends nothing', () => {
    const { tabButton, handlers, view } = setup([{ id: 'a', session: doc('a', { title: 'Old' }), error: undefined }], 'a');
    for (const [key, text] of [['Escape', 'Ignored'], ['Enter', '  New  ']] as const) {
      act(() => {
        tabButton(0).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      });
      const field = view.container.querySelector<HTMLInputElement>('input.tab-rename')!;
      expect(field.getAttribute('aria-label')).toBe('Rename Old');
      expect(field.maxLength).toBe(160);
      act(() => {
        field.value = text;
        field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      });
    }
    expect(handlers.onRename.mock.calls).toEqual([['a', 'New']]);
  });

  it('closes a tab on a middle-button press', () => {
    const { handlers, view } = setup([{ id: 'a', session: undefined, error: undefined }], NEW_SESSION);
    act(() => {
      view.container.querySelector('.tab')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 1 }));
    });
    expect(handlers.onClose).toHaveBeenCalledWith('a');
  });

  it('walks the tabs by wheel and disables the New-session tab while disconnected', () => {
    const { handlers, view } = setup(
      [
        { id: 'a', session: doc('a'), error: undefined },
        { id: 'b', session: doc('b'), error: undefined },
      ],
      'b',
      false,
    );
    const viewport = view.container.querySelector('.tab-viewport')!;
    act(() => {
      viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: 40, bubbles: true, cancelable: true }));
      viewport.dispatchEvent(new WheelEvent('wheel', { deltaY: -40, bubbles: true, cancelable: true }));
    });
    expect(handlers.onNewSelect).toHaveBeenCalledTimes(1);
    expect(handlers.onSelect).toHaveBeenCalledWith('a');
    const newTab = view.container.querySelector<HTMLButtonElement>('.new-session-tab')!;
    expect(newTab.disabled).toBe(true);
    expect(newTab.title).toBe('Connecting to the server');
    expect(newTab.querySelector('kbd')).toBeNull();
  });

  it('moves a dragged tab to the position of the tab whose middle the pointer passes', () => {
    const { handlers, view } = setup(
      ['a', 'b', 'c'].map((id) => ({ id, session: doc(id), error: undefined })),
      'a',
    );
    const frames = view.container.querySelectorAll('.tab:not(.new-session-tab)');
    const data = new Map<string, string>();
    const dataTransfer = { setData: (type: string, value: string) => data.set(type, value), effectAllowed: '' };
    act(() => {
      const start = new Event('dragstart', { bubbles: true });
      Object.assign(start, { dataTransfer });
      frames[2]!.dispatchEvent(start);
    });
    expect(data.get('text/tidewharf-tab')).toBe('c');
    expect(dataTransfer.effectAllowed).toBe('move');
    vi.spyOn(frames[0]!, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 100, 30));
    // Entering the tab's far half from the dragged tab's side moves nothing yet.
    act(() => {
      frames[0]!.dispatchEvent(new MouseEvent('dragenter', { bubbles: true, clientX: 70 }));
    });
    expect(handlers.onReorder).not.toHaveBeenCalled();
    act(() => {
      frames[0]!.dispatchEvent(new MouseEvent('dragover', { bubbles: true, clientX: 40 }));
    });
    expect(handlers.onReorder).toHaveBeenCalledWith(['c', 'a', 'b']);
  });
});

describe('dragOrder', () => {
  const ids = ['alpha', 'b', 'wide', 'zed'];
  // The wide tab spans 100 to 335, its middle at 217.5.
  const wide = { left: 100, width: 235 };
  it.each([
    ['short of the middle, from the left', 'b', 'wide', 200, undefined],
    ['past the middle, from the left', 'b', 'wide', 220, ['alpha', 'wide', 'b', 'zed']],
    ['past the middle, from the right', 'zed', 'wide', 210, ['alpha', 'b', 'zed', 'wide']],
    ['short of the middle, from the right', 'zed', 'wide', 230, undefined],
    ['two tabs along, past the middle', 'alpha', 'wide', 300, ['b', 'wide', 'alpha', 'zed']],
    ['over the dragged tab itself', 'wide', 'wide', 120, undefined],
    ['a tab no longer open', 'gone', 'wide', 300, undefined],
  ])('%s', (_name, dragged, over, pointerX, expected) => {
    expect(dragOrder(ids, dragged, over, pointerX, wide)).toEqual(expected);
  });

  it('leaves a narrow tab where it went when the wide tab it traded with slides under the pointer', () => {
    // B (48 px) past the middle of the wide tab: the wide tab slides left by B's width, and
    // the pointer, where it was, now lies on the far side of the wide tab's new middle.
    const moved = dragOrder(ids, 'b', 'wide', 270, { left: 148, width: 235 });
    expect(moved).toEqual(['alpha', 'wide', 'b', 'zed']);
    expect(dragOrder(moved!, 'b', 'wide', 270, { left: 100, width: 235 })).toBeUndefined();
    // Back the other way only once the pointer passes the wide tab's middle again.
    expect(dragOrder(moved!, 'b', 'wide', 210, { left: 100, width: 235 })).toEqual(ids);
  });
});
