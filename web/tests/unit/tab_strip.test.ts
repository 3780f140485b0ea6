// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SessionRecord } from '../../src/documents/session_patch';
import { INITIAL_SHELL_STATE, shellReducer, type ShellAction, type ShellState } from '../../src/shell/shell_state';
import { adjacentThread } from '../../src/state/thread_order';
import { revealOffset } from '../../src/tabs/reveal_tab';
import { sessionRecord, threadRecord } from './helpers/documents';

describe('revealOffset', () => {
  // A strip 300 px wide whose last 40 px lie under the pinned New-session tab.
  it.each([
    ['a tab in view stays put', 100, 150, 250, 100],
    ['a tab cut at the left scrolls to its start', 100, 60, 140, 60],
    ['a tab under the pinned tab scrolls until it ends before it', 0, 250, 330, 70],
    ['a tab past the right edge does the same', 0, 500, 600, 340],
    ['a tab wider than the room shows its start', 0, 400, 800, 400],
  ])('%s', (_name, scrollLeft, start, end, expected) => {
    expect(revealOffset(scrollLeft, 300, 40, start, end)).toBe(expected);
  });
});

function session(threads: Record<string, string | undefined>): SessionRecord {
  return sessionRecord({
    id: 'codex/1',
    agent: 'codex',
    main_thread_id: 'main',
    threads: Object.fromEntries(Object.entries(threads).map(([id, parent]) => [id, threadRecord({ parent_thread_id: parent ?? null })])),
  });
}

describe('adjacentThread', () => {
  const tree = session({ main: undefined, child: 'main', grandchild: 'child', other: undefined });
  it.each([
    ['main', 1, 'child'],
    ['child', 1, 'grandchild'],
    ['other', 1, undefined],
    ['main', -1, undefined],
    ['other', -1, 'grandchild'],
  ] as const)('from %s by %i gives %s, stopping at both ends', (from, step, expected) => {
    expect(adjacentThread(tree, from, step)).toBe(expected);
  });

  it('moves nowhere in a menu of one thread', () => {
    expect(adjacentThread(session({ main: undefined }), 'main', 1)).toBeUndefined();
  });
});

function run(actions: ShellAction[], start: ShellState = INITIAL_SHELL_STATE): ShellState {
  return actions.reduce(shellReducer, start);
}

describe('shellReducer', () => {
  const listed = (id: string, title: string) => ({ session_id: id, title, cwd: '/w', updated_at: 1, open: false, can_delete: true });

  it('follows a deletion from its announcement to its end', () => {
    const loaded = run([
      { type: 'page-error', text: 'Earlier failure.' },
      { type: 'list-loaded', sessions: [listed('codex/1', 'One'), listed('codex/2', 'Two')], errors: '' },
    ]);
    const deleting = run([{ type: 'deletion-notice', method: 'session.deleting', sessionId: 'codex/1' }], loaded);
    expect([...deleting.deletingSessions]).toEqual(['codex/1']);
    expect(deleting.pageError).toBe('');
    const deleted = run([{ type: 'deletion-notice', method: 'session.deleted', sessionId: 'codex/1' }], deleting);
    expect(deleted.deletingSessions.size).toBe(0);
    expect(deleted.listedSessions.map((entry) => entry.session_id)).toEqual(['codex/2']);
    const failed = run(
      [{ type: 'deletion-notice', method: 'session.delete_failed', sessionId: 'codex/2', error: 'Codex could not delete it.' }],
      run([{ type: 'deletion-notice', method: 'session.deleting', sessionId: 'codex/2' }], deleted),
    );
    expect(failed.deletingSessions.size).toBe(0);
    expect(failed.pageError).toBe('Codex could not delete it.');
    expect(failed.listedSessions).toHaveLength(1);
  });

  it('forgets a closed tab’s subscription error and command notice, and nothing of other tabs', () => {
    const state = run([
      { type: 'subscription-error', sessionId: 'a', text: 'Gone.' },
      { type: 'command-notice', sessionId: 'a', text: 'Refused.' },
      { type: 'command-notice', sessionId: 'b', text: 'Also refused.' },
      { type: 'tab-closed', sessionId: 'a' },
    ]);
    expect([...state.subscriptionErrors]).toEqual([]);
    expect([...state.commandNotices]).toEqual([['b', 'Also refused.']]);
  });

  it('gives every thread-menu preview a new sequence number', () => {
    const first = run([{ type: 'preview-thread-menu', sessionId: 'a' }]);
    const second = run([{ type: 'preview-thread-menu', sessionId: 'a' }], first);
    expect(first.threadMenuPreview).toEqual({ sessionId: 'a', sequence: 1 });
    expect(second.threadMenuPreview).toEqual({ sessionId: 'a', sequence: 2 });
  });

  it('returns the same state when nothing changes', () => {
    const state = run([{ type: 'list-loaded', sessions: [listed('codex/1', 'One')], errors: '' }]);
    for (const action of [
      { type: 'tab-closed', sessionId: 'x' },
      { type: 'session-renamed', sessionId: 'codex/1', title: 'One' },
      { type: 'session-ended', sessionId: 'codex/9' },
      { type: 'disconnected' },
      { type: 'input-mode', mode: 'command' },
    ] as ShellAction[]) {
      expect(shellReducer(state, action), action.type).toBe(state);
    }
  });
});
