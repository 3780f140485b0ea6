import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import { FAR_TEXT_AT_ONCE, LABEL_LIMIT, MARKDOWN_AT_ONCE, MARKDOWN_PIECE, ROW_GROUP, TEXT_PIECE } from '../../src/controls/drawing_limits';
import { lazyRows } from '../../src/controls/lazy_group';
import { LongText } from '../../src/controls/long_text';
import { DiffView } from '../../src/diff_view/diff_view';
import type { DiffRow } from '../../src/diff_view/file_change_view';
import { CodeBlock } from '../../src/markdown/code_block';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { NewSessionPage } from '../../src/new_session/new_session_page';
import { Transcript } from '../../src/transcript/transcript';
import { sessionRecord, threadRecords } from './helpers/documents';
import { textMessage } from './helpers/messages';
import type { ListedSession } from '../../src/new_session/recent_sessions';
import type { Message } from '../../src/documents/session_document';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

// The page's observer of what nears the view, played by the test: nothing is near until the
// test says so, as for a page whose view is elsewhere.
const observed = new Set<Element>();
let report: IntersectionObserverCallback = () => {};

class TestObserver {
  constructor(callback: IntersectionObserverCallback) {
    report = callback;
  }
  observe(element: Element) {
    observed.add(element);
  }
  unobserve(element: Element) {
    observed.delete(element);
  }
  disconnect() {}
}

beforeAll(() => {
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = TestObserver;
});
afterEach(cleanup);

function bringNear(element: Element, near = true, height = 0) {
  act(() =>
    report(
      [{ target: element, isIntersecting: near, boundingClientRect: { height } } as unknown as IntersectionObserverEntry],
      {} as IntersectionObserver,
    ),
  );
}

describe('long lists drawn near the view', () => {
  const list = (count: number, keep: boolean) =>
    render(<div>{lazyRows(count, (index) => <p key={index}>row {index}</p>, { className: 'group', keep, rowHeight: '2rem' })}</div>);

  it('draws a short list whole, and a long one as empty groups holding their estimated height', () => {
    expect(list(ROW_GROUP, false).container.querySelectorAll('p')).toHaveLength(ROW_GROUP);
    const { container } = list(ROW_GROUP * 2 + 3, false);
    const groups = [...container.querySelectorAll<HTMLElement>('.group')];
    expect(groups).toHaveLength(3);
    expect(container.querySelectorAll('p')).toHaveLength(0);
    expect(groups.map((group) => group.style.height)).toEqual([`calc(${ROW_GROUP * 2}rem)`, `calc(${ROW_GROUP * 2}rem)`, 'calc(6rem)']);
  });

  it('draws a group while it is near, and empties it, as tall as it was, when it goes', () => {
    const { container } = list(ROW_GROUP * 3, false);
    const second = container.querySelectorAll('.group')[1]!;
    bringNear(second);
    const drawn = () => [...container.querySelectorAll('p')].map((row) => row.textContent);
    expect(drawn()).toEqual(Array.from({ length: ROW_GROUP }, (_, index) => `row ${ROW_GROUP + index}`));
    bringNear(second, false, 321);
    expect(drawn()).toEqual([]);
    expect((second as HTMLElement).style.height).toBe('321px');
  });

  it('keeps a group drawn once it came near, when asked to', () => {
    const { container } = list(ROW_GROUP * 2, true);
    const first = container.querySelector('.group')!;
    bringNear(first);
    expect(observed.has(first)).toBe(false);
    bringNear(first, false, 100);
    expect(container.querySelectorAll('p')).toHaveLength(ROW_GROUP);
  });
});

// The main thread of a session holding `messages`, drawn as the shown tab draws it.
const transcriptOf = (messages: Message[]) =>
  render(
    <Transcript
      session={sessionRecord({ id: 's1', main_thread_id: 'main', threads: threadRecords({ main: { messages } }) })}
      threadId="main"
      visible
      scheme={TEST_PALETTE}
      commandNotice={null}
      connectionError=""
      connectionStatus={null}
      pendingControls={new Set()}
      onCancel={() => {}}
      onContinue={() => {}}
      onRelaunch={() => {}}
      onDecision={() => {}}
      onDiffControls={() => {}}
      onRemoveQueuedMessage={() => {}}
      onReadFile={async () => new Blob()}
    />,
  );

describe('long texts drawn near the view', () => {
  it('draws a long plain text in pieces that hold all of it', () => {
    const text = Array.from({ length: 3_000 }, (_, index) => `line ${index} of a long log`).join('\n');
    const { container } = render(<LongText text={text} />);
    const pieces = [...container.querySelectorAll<HTMLElement>('.text-piece')];
    expect(pieces.length).toBe(Math.ceil(text.length / TEXT_PIECE));
    expect(pieces.map((piece) => piece.textContent).join('\n')).toBe(text);
    expect(Number(pieces[0]!.style.getPropertyValue('--piece-lines'))).toBeGreaterThan(0);
  });

  it('parses the end of a long message at once, and each earlier piece once it nears the view, holding its room and hidden text until then', () => {
    const paragraphs = Array.from({ length: 400 }, (_, index) => `Paragraph **${index}** of the answer.`);
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{paragraphs.join('\n\n')}</MarkdownMessage>);
    const far = [...container.querySelectorAll('.far-text')];
    const bold = () => [...container.querySelectorAll('strong')].map((strong) => Number(strong.textContent));
    // The last pieces are Markdown; the ones above them stand as their text, hidden until the
    // browser's search finds in it, never shown as written.
    expect(bold().at(-1)).toBe(399);
    expect(bold().length).toBeLessThan(400);
    expect(bold().length * paragraphs[0]!.length).toBeLessThanOrEqual(MARKDOWN_AT_ONCE + 2 * MARKDOWN_PIECE);
    expect(far.every((piece) => piece.getAttribute('hidden') === 'until-found')).toBe(true);
    expect(far[0]!.textContent).toContain('Paragraph **0** of the answer.');
    bringNear(far[0]!);
    expect(bold()[0]).toBe(0);
    expect(container.querySelector('.far-text')?.textContent).not.toContain('Paragraph **0**');
  });

  it('keeps an older long message of a transcript away from the view as its hidden text, as tall as it was drawn, and draws it again once near', () => {
    const long = Array.from({ length: 400 }, (_, index) => `Paragraph **${index}** of the answer.`).join('\n\n');
    const { container } = transcriptOf([textMessage('long', long), textMessage('short', 'A **short** one.', 'user'), textMessage('last', long)]);
    const body = (id: string) => container.querySelector(`[data-message-id="${id}"] .message`)!;
    // What stands for a whole message: its whole text, hidden (the pieces of a drawn long
    // message away from the view stand for themselves the same way).
    const standIn = (id: string) => [...body(id).querySelectorAll<HTMLElement>(':scope > .far-text')].find((far) => far.textContent === long);
    expect(body('short').querySelector('strong')?.textContent).toBe('short');
    expect([...body('last').querySelectorAll('strong')].at(-1)?.textContent).toBe('399');
    expect(standIn('long')?.getAttribute('hidden')).toBe('until-found');
    expect(body('long').querySelector('strong')).toBeNull();
    bringNear(body('long'));
    expect(standIn('long')).toBeUndefined();
    expect([...body('long').querySelectorAll('strong')].at(-1)?.textContent).toBe('399');
    // Away again, it no longer holds its drawing, only its text and the room it took.
    bringNear(body('long'), false, 1_234);
    expect(body('long').querySelector('strong')).toBeNull();
    expect(standIn('long')?.style.getPropertyValue('--far-room')).toBe('1234px');
    // The last message, which may be streaming, stays drawn wherever it is.
    bringNear(body('last'), false, 100);
    expect(standIn('last')).toBeUndefined();
    expect([...body('last').querySelectorAll('strong')].at(-1)?.textContent).toBe('399');
  });

  it('puts the hidden texts of long messages away from the view on the page a few megabytes a task, in order, each holding its room until then', async () => {
    // Three answers of three quarters of what goes on the page in one task, each with its own last line.
    const long = (index: number) => `${'A line of the answer.\n'.repeat(Math.ceil((FAR_TEXT_AT_ONCE * 3) / 4 / 22))}the end of answer ${index}`;
    const ids = ['a', 'b', 'c'];
    // Each turn is a task of its own: the test runs the tasks due, one round at a time, after
    // a turn asked by an earlier test has passed.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    onTestFinished(() => void vi.useRealTimers());
    const nextTask = () => act(() => void vi.runOnlyPendingTimers());
    const { container } = transcriptOf([...ids.map((id, index) => textMessage(id, long(index))), textMessage('last', 'The **last** one.')]);
    const standIns = () => ids.map((id) => container.querySelector<HTMLElement>(`[data-message-id="${id}"] .message > .far-text`)!);
    const held = () => standIns().map((far) => (far.textContent === '' ? 'room' : far.textContent.endsWith(`answer ${ids.indexOf(far.closest('[data-message-id]')!.getAttribute('data-message-id')!)}`) ? 'text' : 'other'));
    const rooms = standIns().map((far) => far.style.getPropertyValue('--far-room'));
    expect(held()).toEqual(['text', 'room', 'room']);
    nextTask();
    expect(held()).toEqual(['text', 'text', 'room']);
    nextTask();
    expect(held()).toEqual(['text', 'text', 'text']);
    // The room each held before its text came is the room it holds with it.
    expect(standIns().map((far) => far.style.getPropertyValue('--far-room'))).toEqual(rooms);
    expect(rooms.every((room) => /^calc\(\d+ \* 1lh\)$/.test(room) && room !== 'calc(1 * 1lh)')).toBe(true);
    expect(standIns().every((far) => far.getAttribute('hidden') === 'until-found')).toBe(true);
  });

  it('looks where the pieces of a drawing stand once the drawing is done, so that the page is laid out once for all of them', async () => {
    // The browser lays the page out again at a look-up that follows a change of the page:
    // counted here as a look-up made while a change is pending, with what stands for a far
    // piece that is not hidden yet (the browser would lay its whole text out).
    let changed = false;
    let layouts = 0;
    let shownFarText = 0;
    const setAttribute = Element.prototype.setAttribute;
    const insertBefore = Node.prototype.insertBefore;
    const appendChild = Node.prototype.appendChild;
    const getClientRects = Element.prototype.getClientRects;
    Element.prototype.setAttribute = function (this: Element, ...args: [string, string]) {
      changed = true;
      return setAttribute.apply(this, args);
    };
    Node.prototype.insertBefore = function <T extends Node>(this: Node, node: T, child: Node | null): T {
      changed = true;
      return insertBefore.call(this, node, child) as T;
    };
    Node.prototype.appendChild = function <T extends Node>(this: Node, node: T): T {
      changed = true;
      return appendChild.call(this, node) as T;
    };
    Element.prototype.getClientRects = function (this: Element) {
      if (changed) layouts += 1;
      changed = false;
      shownFarText += [...document.querySelectorAll('.far-text')].filter((far) => far.getAttribute('hidden') !== 'until-found').length;
      return getClientRects.call(this);
    };
    try {
      const paragraphs = Array.from({ length: 1_000 }, (_, index) => `Paragraph **${index}** of the answer.`);
      const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{paragraphs.join('\n\n')}</MarkdownMessage>);
      // The text is read in several tasks, and drawn once read to its end; meanwhile its
      // text stands for it, hidden.
      for (let task = 0; task < 100 && container.querySelector('strong') === null; task += 1) {
        await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      }
      expect(container.querySelectorAll('.far-text').length).toBeGreaterThan(5);
      expect({ layouts, shownFarText }).toEqual({ layouts: 1, shownFarText: 0 });
    } finally {
      Element.prototype.setAttribute = setAttribute;
      Node.prototype.insertBefore = insertBefore;
      Node.prototype.appendChild = appendChild;
      Element.prototype.getClientRects = getClientRects;
    }
  });

  it('draws long code as its lines in groups, each in colour once it nears the view', () => {
    const code = Array.from({ length: ROW_GROUP * 2 + 1 }, (_, index) => `const value${index} = ${index};`).join('\n');
    const { container } = render(<CodeBlock language="typescript" scheme={TEST_PALETTE}>{code}</CodeBlock>);
    const groups = [...container.querySelectorAll<HTMLElement>('.code-group')];
    expect(groups).toHaveLength(3);
    expect(groups.map((group) => group.textContent).join('\n')).toBe(code);
    expect(container.querySelectorAll('.code-line')).toHaveLength(0);
    bringNear(groups[1]!);
    const lines = [...container.querySelectorAll('.code-line')];
    expect(lines).toHaveLength(ROW_GROUP);
    expect(lines[0]!.textContent).toBe(`const value${ROW_GROUP} = ${ROW_GROUP};`);
    expect(lines[0]!.querySelector('.token')).not.toBeNull();
    // Numbered files count on from the group's first line.
    expect(groups[1]!.style.getPropertyValue('--first-line')).toBe(String(ROW_GROUP));
  });

  it('cuts a label past its limit', () => {
    const title = 'x'.repeat(LABEL_LIMIT * 3);
    const { container } = render(
      <NewSessionPage
        {...pageProps([{ session_id: 'claude-code/a', title, cwd: '/w', updated_at: 1, open: false, can_delete: false }])}
      />,
    );
    expect(container.querySelector('.recent-session-title')!.textContent).toBe(`${'x'.repeat(LABEL_LIMIT - 1)}…`);
  });
});

function pageProps(listedSessions: ListedSession[]) {
  return {
    agentId: 'claude-code',
    agents: [{ id: 'claude-code', name: 'Claude Code' }],
    connected: true,
    defaultCwd: '/work',
    deletingSessionKeys: new Set<string>(),
    error: '',
    listedSessions,
    sessionListStatus: 'loaded' as const,
    openSessionIds: [],
    rememberedCwd: '',
    requestPending: false,
    onAgentChange: () => {},
    onWorkingDirectoryChange: () => {},
    onCreate: () => {},
    onResume: () => {},
    onDelete: () => {},
  };
}

describe('long diffs and lists drawn near the view', () => {
  it('draws the rows of a 10,000-line diff only in the groups near the view', () => {
    const rows: DiffRow[] = Array.from({ length: 10_000 }, (_, index) => ({ oldLine: '', newLine: String(index + 1), oldText: '', newText: `line ${index}`, type: 'added' }));
    const { container } = render(<DiffView diff={rows} active={false} scheme={TEST_PALETTE} />);
    const groups = [...container.querySelectorAll('.diff-rows')];
    expect(groups).toHaveLength(10_000 / ROW_GROUP);
    expect(container.querySelectorAll('.diff-pair')).toHaveLength(0);
    bringNear(groups.at(-1)!);
    const pairs = [...container.querySelectorAll('.diff-pair')];
    expect(pairs).toHaveLength(ROW_GROUP);
    expect(pairs.at(-1)!.querySelector('.diff-side[data-side="new"]')!.textContent).toBe('10000line 9999');
  });

  it('lists 10,000 saved conversations by drawing only the rows near the view, and searches all of them', () => {
    const sessions: ListedSession[] = Array.from({ length: 10_000 }, (_, index) => ({
      session_id: `claude-code/s${index}`,
      title: index === 9_876 ? 'The one to find' : `Session ${index}`,
      cwd: '/work',
      updated_at: 10_000 - index,
      open: false,
      can_delete: false,
    }));
    const { container } = render(<NewSessionPage {...pageProps(sessions)} />);
    expect(container.querySelectorAll('.recent-session')).toHaveLength(0);
    bringNear(container.querySelector('.recent-session-group')!);
    expect(container.querySelectorAll('.recent-session')).toHaveLength(ROW_GROUP);
    const search = container.querySelector<HTMLInputElement>('.recent-sessions-search')!;
    act(() => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setValue.call(search, 'one to find');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect([...container.querySelectorAll('.recent-session-title')].map((title) => title.textContent)).toEqual(['The one to find']);
  });
});
