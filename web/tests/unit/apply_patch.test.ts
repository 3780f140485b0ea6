// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applyJsonPatch } from '../../src/documents/apply_patch';
import { parseJsonPointer } from '../../src/documents/json_pointer';
import { applySessionPatch, type SessionRecord } from '../../src/documents/session_patch';

function documentFixture() {
  return {
    agent: 'codex',
    main_thread_id: 't1',
    queue: [{ id: 'q0' }, { id: 'q1' }],
    threads: {
      t1: { name: 'Main', messages: [{ id: 'm1', type: 'text', text: 'hel' }] },
      'a/b~c': { name: 'Odd', messages: [] },
    },
    title: 'Work',
  };
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.freeze(value);
    for (const child of Object.values(value)) deepFreeze(child);
  }
  return value;
}

describe('parseJsonPointer', () => {
  it.each([
    ['', []],
    ['/', ['']],
    ['/threads/a~1b~0c', ['threads', 'a/b~c']],
    ['/x/~01', ['x', '~1']],
  ])('splits %j into %j', (pointer, segments) => {
    expect(parseJsonPointer(pointer)).toEqual(segments);
  });

  it.each(['threads', '/a~2b', '/a~', '/~'])('rejects %j', (pointer) => {
    expect(() => parseJsonPointer(pointer)).toThrow('Invalid JSON Pointer');
  });
});

describe('applyJsonPatch', () => {
  const applied: Array<[string, unknown[], (doc: ReturnType<typeof documentFixture>) => unknown, unknown]> = [
    ['add at /queue/- appends', [{ op: 'add', path: '/queue/-', value: { id: 'q2' } }], (d) => d.queue.length, 3],
    ['add at /queue/<length> appends', [{ op: 'add', path: '/queue/2', value: { id: 'q2' } }], (d) => d.queue[2], { id: 'q2' }],
    ['add at /queue/0 inserts', [{ op: 'add', path: '/queue/0', value: 'x' }], (d) => d.queue, ['x', { id: 'q0' }, { id: 'q1' }]],
    ['remove at an index', [{ op: 'remove', path: '/queue/0' }], (d) => d.queue, [{ id: 'q1' }]],
    ['add creates a key', [{ op: 'add', path: '/threads/t1/model', value: 'gpt' }], (d) => (d.threads.t1 as Record<string, unknown>).model, 'gpt'],
    ['add overwrites a key', [{ op: 'add', path: '/threads/t1/name', value: 'New' }], (d) => d.threads.t1.name, 'New'],
    ['replace with null', [{ op: 'replace', path: '/title', value: null }], (d) => d.title, null],
    ['append to a string', [{ op: 'append', path: '/threads/t1/messages/0/text', value: 'lo' }], (d) => d.threads.t1.messages[0]!.text, 'hello'],
    ['escaped thread id', [{ op: 'replace', path: '/threads/a~1b~0c/name', value: 'Fine' }], (d) => d.threads['a/b~c'].name, 'Fine'],
    ['remove ignores a value', [{ op: 'remove', path: '/title', value: 1 }], (d) => 'title' in d, false],
    ['replace the whole document', [{ op: 'replace', path: '', value: { fresh: true } }], (d) => d, { fresh: true }],
  ];

  it.each(applied)('%s', (_name, patch, read, expected) => {
    const before = deepFreeze(documentFixture());
    const after = applyJsonPatch(before, patch) as ReturnType<typeof documentFixture>;
    expect(read(after)).toEqual(expected);
    expect(before).toEqual(documentFixture());
  });

  const failures: Array<[string, unknown, string]> = [
    ['a patch that is not an array', { op: 'add' }, 'Invalid JSON Patch'],
    ['a null operation', [null], 'Invalid patch operation'],
    ['an unknown op', [{ op: 'move', path: '/title', value: 1 }], 'Invalid patch operation'],
    ['a path that is not a string', [{ op: 'remove', path: 3 }], 'Invalid patch operation'],
    ['add without a value key', [{ op: 'add', path: '/title' }], 'Invalid patch operation'],
    ['a bad pointer', [{ op: 'replace', path: '/a~2b', value: 1 }], 'Invalid JSON Pointer'],
    ['remove at the root', [{ op: 'remove', path: '' }], 'Cannot remove the session tree'],
    ['append to a number', [{ op: 'append', path: '/queue/0', value: 'x' }], 'Append requires a string target and value'],
    ['append a number', [{ op: 'append', path: '/title', value: 1 }], 'Append requires a string target and value'],
    ['a segment below a string', [{ op: 'add', path: '/title/x', value: 1 }], 'Patch path has no parent'],
    ['replace at /queue/<length>', [{ op: 'replace', path: '/queue/2', value: 1 }], 'Invalid patch array index'],
    ['remove at /queue/<length>', [{ op: 'remove', path: '/queue/2' }], 'Invalid patch array index'],
    ['index 01', [{ op: 'add', path: '/queue/01', value: 1 }], 'Invalid patch array index'],
    ['index -1', [{ op: 'add', path: '/queue/-1', value: 1 }], 'Invalid patch array index'],
    ['index past the end', [{ op: 'add', path: '/queue/3', value: 1 }], 'Invalid patch array index'],
    ['- in the middle of a path', [{ op: 'add', path: '/queue/-/id', value: 1 }], 'Invalid patch array index'],
    ['replace at a missing key', [{ op: 'replace', path: '/missing', value: 1 }], 'Patch path does not exist'],
    ['add below a missing thread', [{ op: 'add', path: '/threads/t9/name', value: 1 }], 'Patch path does not exist'],
    ['an inherited key is not a key', [{ op: 'replace', path: '/toString', value: 1 }], 'Patch path does not exist'],
  ];

  it.each(failures)('fails on %s', (_name, patch, text) => {
    expect(() => applyJsonPatch(documentFixture(), patch)).toThrow(new Error(text));
  });

  it('applies a list all or nothing: a failing second operation leaves the first undone', () => {
    const before = deepFreeze(documentFixture());
    const patch = [
      { op: 'add', path: '/queue/-', value: { id: 'q2' } },
      { op: 'replace', path: '/missing', value: 1 },
    ];
    expect(() => applyJsonPatch(before, patch)).toThrow('Patch path does not exist');
    expect(before).toEqual(documentFixture());
  });

  it('copies only along the changed path', () => {
    const before = documentFixture();
    const after = applyJsonPatch(before, [{ op: 'append', path: '/threads/t1/messages/0/text', value: 'p' }]) as typeof before;
    expect(after.threads['a/b~c']).toBe(before.threads['a/b~c']);
    expect(after.queue).toBe(before.queue);
    expect(after.threads.t1).not.toBe(before.threads.t1);
  });

  it('stores __proto__ as an ordinary key and never touches a prototype', () => {
    const before = { threads: {} };
    const after = applyJsonPatch(before, [
      { op: 'add', path: '/threads/__proto__', value: { polluted: true } },
      { op: 'add', path: '/threads/__proto__/more', value: 1 },
    ]) as { threads: Record<string, unknown> };
    expect(Object.getPrototypeOf(after.threads)).toBe(Object.prototype);
    expect(Object.keys(after.threads)).toEqual(['__proto__']);
    expect(Object.getOwnPropertyDescriptor(after.threads, '__proto__')!.value).toEqual({ polluted: true, more: 1 });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();

    // A document parsed from the wire that already holds the key keeps it through a copy.
    const parsed = JSON.parse('{"threads":{"__proto__":{"x":1}}}');
    const copied = applyJsonPatch(parsed, [{ op: 'add', path: '/threads/y', value: 2 }]) as { threads: object };
    expect(Object.keys(copied.threads)).toEqual(['__proto__', 'y']);
    expect(Object.getPrototypeOf(copied.threads)).toBe(Object.prototype);
    expect(() => applyJsonPatch(parsed, [{ op: 'replace', path: '/threads/constructor', value: 1 }])).toThrow('Patch path does not exist');
  });
});

describe('applySessionPatch', () => {
  const whole = (value: unknown) => [{ op: 'replace', path: '', value }];

  it('builds the record from the first whole-document replace and stamps the session id', () => {
    const record = applySessionPatch(undefined, { session_id: 'codex/1', patch: whole(documentFixture()) })!;
    expect(record.id).toBe('codex/1');
    expect(record.agent).toBe('codex');
    const next = applySessionPatch(record, { session_id: 'codex/1', patch: [{ op: 'replace', path: '/title', value: 'Renamed' }] })!;
    expect(next).toMatchObject({ id: 'codex/1', title: 'Renamed' });
    expect(record.title).toBe('Work');
  });

  it('needs a document before any other operation', () => {
    expect(() => applySessionPatch(undefined, { session_id: 's', patch: [{ op: 'add', path: '/title', value: 'x' }] })).toThrow(
      'Patch path has no parent',
    );
  });

  it('returns null for a null patch whatever the record', () => {
    expect(applySessionPatch(undefined, { session_id: 's', patch: null })).toBeNull();
  });

  const broken: Array<[string, (doc: Record<string, unknown>) => void]> = [
    ['queue missing', (d) => delete d.queue],
    ['agent not a string', (d) => (d.agent = 1)],
    ['main_thread_id missing', (d) => delete d.main_thread_id],
    ['threads an array', (d) => (d.threads = [])],
    ['threads null', (d) => (d.threads = null)],
    ['a thread without messages', (d) => (d.threads = { t1: { name: 'x' } })],
    ['a thread that is null', (d) => (d.threads = { t1: null })],
  ];

  it.each(broken)('rejects a document with %s as "Invalid session data"', (_name, spoil) => {
    const document = documentFixture() as unknown as Record<string, unknown>;
    spoil(document);
    const current = applySessionPatch(undefined, { session_id: 's', patch: whole(documentFixture()) }) as SessionRecord;
    expect(() => applySessionPatch(current, { session_id: 's', patch: whole(document) })).toThrow(new Error('Invalid session data'));
    expect(current.queue).toHaveLength(2);
  });

  it('accepts a main_thread_id that names no thread', () => {
    const document = { ...documentFixture(), main_thread_id: 'nowhere' };
    expect(applySessionPatch(undefined, { session_id: 's', patch: whole(document) })!.main_thread_id).toBe('nowhere');
  });

  it('keeps a top-level __proto__ key of the document as a plain member of the record', () => {
    const document = JSON.parse(`{"__proto__":{"polluted":true},${JSON.stringify(documentFixture()).slice(1)}`);
    const record = applySessionPatch(undefined, { session_id: 's', patch: whole(document) })!;
    expect(Object.getPrototypeOf(record)).toBe(Object.prototype);
    expect(Object.keys(record)[0]).toBe('__proto__');
    expect(Object.getOwnPropertyDescriptor(record, '__proto__')!.value).toEqual({ polluted: true });
    expect([record.id, (record as unknown as Record<string, unknown>).polluted]).toEqual(['s', undefined]);
  });
});
