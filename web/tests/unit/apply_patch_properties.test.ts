import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { applyJsonPatch } from '../../src/documents/apply_patch';
import { applySessionPatch, type SessionRecord } from '../../src/documents/session_patch';

// Every property runs from a fixed seed, so that a failure shows again; the
// seed and the shrunk counterexample are in the failure message.
const runs = { seed: 20251212, numRuns: 400 };

type Operation = { op: string; path: string; value?: unknown };

function escapeSegment(segment: string): string {
  return segment.replaceAll('~', '~0').replaceAll('/', '~1');
}

/** Every pointer into the document, with the places just past each array's end and a new key per object. */
function pointersOf(document: unknown, prefix = ''): string[] {
  const found = [prefix];
  if (Array.isArray(document)) {
    document.forEach((child, index) => found.push(...pointersOf(child, `${prefix}/${index}`)));
    found.push(`${prefix}/-`, `${prefix}/${document.length}`);
  } else if (typeof document === 'object' && document !== null) {
    for (const [key, child] of Object.entries(document)) found.push(...pointersOf(child, `${prefix}/${escapeSegment(key)}`));
    found.push(`${prefix}/new`);
  }
  return found;
}

/** Keys with the characters that pointers escape, and values of every JSON kind. */
const key = fc.oneof(fc.constantFrom('a', 'b', 'a/b', 'm~n', '', '0', '-'), fc.string({ maxLength: 4 }));
const jsonDocument = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    fc.oneof(fc.string({ maxLength: 6 }), fc.integer(), fc.boolean(), fc.constant(null)),
    fc.array(tie('value'), { maxLength: 4 }),
    fc.dictionary(key, tie('value'), { maxKeys: 4 }),
  ),
})).value;

/** A document with operations aimed mostly at its own pointers, some at random ones. */
const documentWithPatch = jsonDocument.chain((document) => {
  const path = fc.oneof({ weight: 4, arbitrary: fc.constantFrom(...pointersOf(document)) }, fc.string({ maxLength: 8 }));
  const operation: fc.Arbitrary<Operation> = fc.oneof(
    fc.record({ op: fc.constantFrom('add', 'replace'), path, value: jsonDocument }),
    fc.record({ op: fc.constant('remove'), path }),
    fc.record({ op: fc.constant('append'), path, value: fc.oneof(fc.string({ maxLength: 4 }), fc.integer()) }),
  );
  return fc.tuple(fc.constant(document), fc.array(operation, { maxLength: 6 }));
});

function outcome(apply: () => unknown): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: apply() };
  } catch {
    return { ok: false };
  }
}

describe('the patch engine, on any document and any operations', () => {
  it('leaves the document it was given as it was, whether the patch fails or applies', () => {
    fc.assert(
      fc.property(documentWithPatch, ([document, patch]) => {
        const before = structuredClone(document);
        outcome(() => applyJsonPatch(document, patch));
        expect(document).toEqual(before);
      }),
      runs,
    );
  });

  it('applies a list exactly when each operation applies in turn, with the same result', () => {
    let failures = 0;
    fc.assert(
      fc.property(documentWithPatch, ([document, patch]) => {
        const whole = outcome(() => applyJsonPatch(document, patch));
        let stepwise: unknown = document;
        let eachApplies = true;
        for (const operation of patch) {
          const step = outcome(() => applyJsonPatch(stepwise, [operation]));
          if (!step.ok) {
            eachApplies = false;
            break;
          }
          stepwise = step.value;
        }
        expect(whole.ok).toBe(eachApplies);
        if (whole.ok) expect(whole.value).toEqual(stepwise);
        else failures += 1;
      }),
      runs,
    );
    // Both roads were taken: the property is not true by emptiness.
    expect(failures).toBeGreaterThan(0);
    expect(failures).toBeLessThan(runs.numRuns);
  });
});

// ---------------------------------------------------------------------------
// A browser's mirror fed the patches a session publishes. The server side is
// a plain mutable document that each change edits in place, the way the
// session changes its own; each change yields the patch the server publishes
// for it, built with the same paths (thread pointers with escaped ids, "-" to
// append, queue entries by index).
// ---------------------------------------------------------------------------

type Thread = { messages: Array<Record<string, unknown>>; is_active: boolean; error: string | null };
type ServerDocument = {
  agent: string;
  main_thread_id: string;
  title: string | null;
  queue: Array<{ id: string; sent: boolean; text: string | null }>;
  threads: Record<string, Thread>;
};

type Change =
  | { kind: 'queue'; text: string }
  | { kind: 'send' }
  | { kind: 'take' }
  | { kind: 'message'; thread: number; text: string }
  | { kind: 'stream'; thread: number; text: string }
  | { kind: 'rewrite'; thread: number; text: string }
  | { kind: 'turn'; active: boolean; error: string | null }
  | { kind: 'child'; id: string }
  | { kind: 'title'; title: string };

const change: fc.Arbitrary<Change> = fc.oneof(
  fc.record({ kind: fc.constant('queue' as const), text: fc.string({ maxLength: 6 }) }),
  fc.record({ kind: fc.constant('send' as const) }),
  fc.record({ kind: fc.constant('take' as const) }),
  fc.record({ kind: fc.constant('message' as const), thread: fc.nat(3), text: fc.string({ maxLength: 6 }) }),
  fc.record({ kind: fc.constant('stream' as const), thread: fc.nat(3), text: fc.string({ minLength: 1, maxLength: 6 }) }),
  fc.record({ kind: fc.constant('rewrite' as const), thread: fc.nat(3), text: fc.string({ maxLength: 6 }) }),
  fc.record({ kind: fc.constant('turn' as const), active: fc.boolean(), error: fc.option(fc.string({ maxLength: 6 })) }),
  fc.record({ kind: fc.constant('child' as const), id: fc.oneof(fc.constantFrom('task/1', 'x~y', '__proto__', '0'), fc.string({ maxLength: 5 })) }),
  fc.record({ kind: fc.constant('title' as const), title: fc.string({ maxLength: 6 }) }),
);

function threadPath(id: string): string {
  return `/threads/${escapeSegment(id)}`;
}

/** Applies the change to the server's document and returns the patch it publishes (empty when it changes nothing). */
function publish(server: ServerDocument, next: Change, counter: { id: number }): Operation[] {
  const threadIds = Object.keys(server.threads);
  const pick = (index: number) => threadIds[index % threadIds.length]!;
  switch (next.kind) {
    case 'queue': {
      const entry = { id: `q${counter.id++}`, sent: false, text: next.text === '' ? null : next.text };
      server.queue.push(entry);
      return [{ op: 'add', path: '/queue/-', value: structuredClone(entry) }];
    }
    case 'send': {
      const index = server.queue.findIndex((entry) => !entry.sent);
      if (index < 0) return [];
      server.queue[index]!.sent = true;
      return [{ op: 'replace', path: `/queue/${index}/sent`, value: true }];
    }
    case 'take': {
      const index = server.queue.findIndex((entry) => entry.sent);
      if (index < 0) return [];
      const [taken] = server.queue.splice(index, 1);
      const main = server.threads[server.main_thread_id]!;
      const message = { id: taken!.id, type: 'text', role: 'user', text: taken!.text };
      main.messages.push(message);
      return [
        { op: 'remove', path: `/queue/${index}` },
        { op: 'add', path: `${threadPath(server.main_thread_id)}/messages/-`, value: structuredClone(message) },
      ];
    }
    case 'message': {
      const id = pick(next.thread);
      const message = { id: `m${counter.id++}`, type: 'text', role: 'assistant', text: next.text };
      server.threads[id]!.messages.push(message);
      return [{ op: 'add', path: `${threadPath(id)}/messages/-`, value: structuredClone(message) }];
    }
    case 'stream': {
      const id = pick(next.thread);
      const messages = server.threads[id]!.messages;
      if (messages.length === 0) return [];
      const index = messages.length - 1;
      const text = messages[index]!.text;
      // The server appends only to text it holds; a null text is replaced.
      if (typeof text !== 'string') return [];
      messages[index]!.text = text + next.text;
      return [{ op: 'append', path: `${threadPath(id)}/messages/${index}/text`, value: next.text }];
    }
    case 'rewrite': {
      const id = pick(next.thread);
      const messages = server.threads[id]!.messages;
      if (messages.length === 0) return [];
      const index = messages.length - 1;
      const message = { ...messages[index]!, text: next.text, edited: true };
      messages[index] = message;
      return [{ op: 'replace', path: `${threadPath(id)}/messages/${index}`, value: structuredClone(message) }];
    }
    case 'turn': {
      const main = server.threads[server.main_thread_id]!;
      main.is_active = next.active;
      main.error = next.error;
      return [
        { op: 'replace', path: `${threadPath(server.main_thread_id)}/is_active`, value: next.active },
        { op: 'replace', path: `${threadPath(server.main_thread_id)}/error`, value: next.error },
      ];
    }
    case 'child': {
      if (Object.prototype.hasOwnProperty.call(server.threads, next.id)) return [];
      const thread: Thread = { messages: [], is_active: true, error: null };
      Object.defineProperty(server.threads, next.id, { value: thread, writable: true, enumerable: true, configurable: true });
      return [{ op: 'add', path: threadPath(next.id), value: structuredClone(thread) }];
    }
    case 'title':
      server.title = next.title;
      return [{ op: 'replace', path: '/title', value: next.title }];
  }
}

function newSession(): ServerDocument {
  return {
    agent: 'claude-code',
    main_thread_id: 'c0/main',
    title: null,
    queue: [],
    threads: { 'c0/main': { messages: [], is_active: false, error: null } },
  };
}

describe('a browser mirror of a session', () => {
  it('ends with the server document after applying every published patch', () => {
    fc.assert(
      fc.property(fc.array(change, { maxLength: 40 }), fc.nat(40), (changes, joinAt) => {
        const server = newSession();
        const counter = { id: 0 };
        const patches: Operation[][] = [];
        const whole = (value: unknown) => [{ op: 'replace', path: '', value }];
        const start = applySessionPatch(undefined, { session_id: 's', patch: whole(newSession()) })!;
        let mirror: SessionRecord = start;
        let late: SessionRecord | undefined;
        changes.forEach((next, index) => {
          // A browser that subscribes midway starts from the whole document.
          if (index === joinAt) {
            late = applySessionPatch(undefined, { session_id: 's', patch: whole(structuredClone(server)) })!;
          }
          const patch = publish(server, next, counter);
          if (patch.length === 0) return;
          patches.push(patch);
          mirror = applySessionPatch(mirror, { session_id: 's', patch: structuredClone(patch) })!;
          if (late) late = applySessionPatch(late, { session_id: 's', patch: structuredClone(patch) })!;
        });
        const expected = { ...structuredClone(server), id: 's' };
        expect(mirror).toEqual(expected);
        if (late) expect(late).toEqual(expected);
        // The whole list at once gives the same document as patch by patch.
        expect(applyJsonPatch(start, patches.flat())).toEqual(mirror);
      }),
      runs,
    );
  });
});
