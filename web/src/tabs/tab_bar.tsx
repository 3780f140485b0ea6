import clsx from 'clsx';
import { Plus, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { ActionPopup, type PopupAction } from '../controls/action_popup';
import { FullscreenButton } from '../controls/fullscreen_button';
import { KeyHint } from '../controls/key_hint';
import { NEW_SESSION } from '../state/client_state';
import { dragOrder } from './drag_order';
import { revealSelectedTab } from './reveal_tab';
import { orderThreads, type ThreadMenuPreview } from '../state/thread_order';
import { isUnread, runningChildren, sessionAwaitsApproval, sessionIsRunning, threadOf } from '../documents/session_questions';
import { tabHintLabel, tabStatus, tabTitle, wheelTarget, type TabView } from '../state/tab_status';

export const TAB_DRAG_TYPE = 'text/tidewharf-tab';
export const MAX_TITLE_LENGTH = 160;

type TabBarProps = {
  activeId: string;
  canCreate: boolean;
  tabs: readonly TabView[];
  selectedThreadIds: ReadonlyMap<string, string>;
  threadMenuPreview: ThreadMenuPreview | undefined;
  /** The settings panel, placed between the tab list and the full-screen button. */
  settingsPanel: ReactNode;
  onSelect: (id: string) => void;
  onNewSelect: () => void;
  onClose: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onReorder: (ids: string[]) => void;
  onSelectThread: (sessionId: string, threadId: string) => void;
};

type RenameFieldProps = {
  title: string;
  onCommit: (title: string) => void;
  onEnd: () => void;
};

function RenameField({ title, onCommit, onEnd }: RenameFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const ended = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (ended.current) return;
    ended.current = true;
    const text = input.current?.value.trim() ?? '';
    if (commit && text !== '' && text !== title) onCommit(text);
    onEnd();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      finish(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false);
    }
  };
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <input
      ref={input}
      className="tab-rename"
      aria-label={`Rename ${title}`}
      defaultValue={title}
      maxLength={MAX_TITLE_LENGTH}
      spellCheck={false}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
      onClick={stop}
      onMouseDown={stop}
      onDoubleClick={stop}
    />
  );
}

export function TabBar(props: TabBarProps) {
  const { activeId, canCreate, tabs, selectedThreadIds, threadMenuPreview, settingsPanel } = props;
  const [renamingId, setRenamingId] = useState<string | undefined>();
  const [draggedId, setDraggedId] = useState<string | undefined>();
  const viewport = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const element = viewport.current;
    if (!element) return;
    // A wheel turn walks the tabs; the listener is not passive so the page does not scroll.
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      const { tabs: current, activeId: active } = latest.current;
      const target = wheelTarget(
        current.map((tab) => tab.id),
        active,
        event.deltaY,
      );
      if (target === undefined) return;
      if (target === NEW_SESSION) latest.current.onNewSelect();
      else latest.current.onSelect(target);
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, []);

  // The selected tab stays in view: after a selection, a new or renamed tab, and
  // whenever the strip itself changes width (a narrower window).
  const tabKey = tabs.map((tab) => `${tab.id}\n${tabTitle(tab)}`).join('\n');
  useLayoutEffect(() => {
    if (viewport.current) revealSelectedTab(viewport.current);
  }, [activeId, tabKey]);
  useEffect(() => {
    const element = viewport.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => revealSelectedTab(element));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Asked on entering a tab and on every move over it.
  const onDragOverTab = (event: DragEvent<HTMLDivElement>, id: string) => {
    if (draggedId === undefined) return;
    event.preventDefault();
    const { left, width } = event.currentTarget.getBoundingClientRect();
    const order = dragOrder(
      tabs.map((tab) => tab.id),
      draggedId,
      id,
      event.clientX,
      { left, width },
    );
    if (order !== undefined) props.onReorder(order);
  };

  return (
    <header className="app-header tab-bar">
      <div ref={viewport} className="tab-viewport">
        <div role="tablist" aria-label="Open sessions" className="tab-list">
          {tabs.map((tab, index) => {
            const session = tab.session;
            const active = tab.id === activeId;
            const title = tabTitle(tab);
            const hint = tabHintLabel(index);
            const status = tabStatus(tab);
            const children = session ? runningChildren(session) : 0;
            const label = `${hint !== undefined ? `${hint}, ` : ''}${title}, ${status.toLowerCase()}`;
            const tooltip = session ? title : (tab.error ?? 'Loading session');
            const renaming = renamingId === tab.id && session !== undefined;
            const shownThread = session
              ? (() => {
                  const chosen = selectedThreadIds.get(tab.id);
                  return chosen !== undefined && threadOf(session, chosen) !== undefined
                    ? chosen
                    : session.main_thread_id;
                })()
              : undefined;
            const actions: PopupAction[] = session
              ? orderThreads(session).map((entry) => ({
                  label: entry.id,
                  content: (
                    <span
                      className="thread-menu-entry"
                      style={{ paddingLeft: `${entry.depth * 16}px` }}
                      aria-current={entry.id === shownThread ? 'true' : undefined}
                    >
                      {entry.name}
                    </span>
                  ),
                  onSelect: () => props.onSelectThread(tab.id, entry.id),
                }))
              : [];
            const previewKey =
              active && threadMenuPreview?.sessionId === tab.id ? threadMenuPreview.sequence : undefined;
            return (
              <div
                key={tab.id}
                className={clsx('tab', draggedId === tab.id && 'dragging')}
                data-needs-approval={sessionAwaitsApproval(session)}
                data-active={session ? sessionIsRunning(session) : false}
                data-unread={isUnread(session)}
                data-selected={active}
                draggable={session !== undefined && !renaming}
                onMouseDown={(event) => {
                  if (event.button !== 1) return;
                  event.preventDefault();
                  props.onClose(tab.id);
                }}
                onDragStart={(event: DragEvent) => {
                  event.dataTransfer.setData(TAB_DRAG_TYPE, tab.id);
                  event.dataTransfer.effectAllowed = 'move';
                  setDraggedId(tab.id);
                }}
                onDragEnter={(event) => onDragOverTab(event, tab.id)}
                onDragOver={(event) => onDragOverTab(event, tab.id)}
                onDrop={(event) => event.preventDefault()}
                onDragEnd={() => setDraggedId(undefined)}
              >
                {renaming ? (
                  <RenameField
                    title={title}
                    onCommit={(text) => props.onRename(tab.id, text)}
                    onEnd={() => setRenamingId(undefined)}
                  />
                ) : (
                  <ActionPopup
                    actions={actions}
                    ariaLabel={label}
                    buttonClassName="tab-button"
                    title={tooltip}
                    previewKey={previewKey}
                    buttonProps={{
                      role: 'tab',
                      'aria-selected': active,
                      onClick: (event) => {
                        if (!active || !session) {
                          event.preventDefault();
                          props.onSelect(tab.id);
                        }
                      },
                      onDoubleClick: () => {
                        if (session?.can_set_title === true) setRenamingId(tab.id);
                      },
                    }}
                    buttonContent={
                      <>
                        {hint !== undefined && <KeyHint>{hint}</KeyHint>}
                        <span className="tab-title">{title}</span>
                        {children > 0 && (
                          <span className="tab-children" aria-label={`${children} running children`}>
                            {children}
                          </span>
                        )}
                      </>
                    }
                  />
                )}
                {active && (
                  <button
                    type="button"
                    className="tab-close"
                    aria-label={`Close ${title}`}
                    title="Close tab. The session remains in Recent sessions."
                    tabIndex={-1}
                    onClick={() => props.onClose(tab.id)}
                  >
                    <X className="ui-icon" aria-hidden="true" />
                  </button>
                )}
              </div>
            );
          })}
          <button
            type="button"
            className="tab new-session-tab"
            role="tab"
            aria-selected={activeId === NEW_SESSION}
            aria-label="New session"
            title={canCreate ? 'New tab' : 'Connecting to the server'}
            data-selected={activeId === NEW_SESSION}
            disabled={!canCreate}
            tabIndex={-1}
            onClick={() => props.onNewSelect()}
          >
            <KeyHint active={canCreate}>N</KeyHint>
            <Plus className="ui-icon" aria-hidden="true" />
          </button>
        </div>
      </div>
      {settingsPanel}
      <FullscreenButton />
    </header>
  );
}
