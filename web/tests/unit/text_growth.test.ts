// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applyJsonPatch, type PatchOperation } from '../../src/documents/apply_patch';
import { grewFrom, textGrowth, type TextGrowth } from '../../src/documents/text_growth';

type Doc = { messages: Array<{ id: string; text?: string; images?: string[] }> };

const START: Doc = { messages: [{ id: 'm0', text: 'Hello', images: [] }, { id: 'm1', text: 'Other' }] };
const message = (doc: unknown, index = 0) => (doc as Doc).messages[index]!;
const growthAfter = (doc: unknown, patches: PatchOperation[][]) => {
  let current = doc;
  const seen: Array<TextGrowth | undefined> = [];
  for (const patch of patches) {
    current = applyJsonPatch(current, patch);
    seen.push(textGrowth(message(current), 'text'));
  }
  return { current, seen };
};

const append = (value: string, index = 0): PatchOperation[] => [{ op: 'append', path: `/messages/${index}/text`, value }];

describe('the growth of a text the patches append to', () => {
  it('is one growth across appends, and none for a text the patches did not grow', () => {
    expect(textGrowth(message(START), 'text')).toBeUndefined();
    const { current, seen } = growthAfter(START, [append(', wor'), append('ld'), append('')]);
    expect(message(current).text).toBe('Hello, world');
    expect(seen[0]).toBeDefined();
    expect(new Set(seen).size).toBe(1);
    // Another message's text, and another key of the same message, have none.
    expect(textGrowth(message(current, 1), 'text')).toBeUndefined();
    expect(textGrowth(message(current), 'id')).toBeUndefined();
  });

  // After a first append, each patch either keeps the text growing (the growth holds) or
  // changes it otherwise (any later growth is a new one).
  it.each<[string, boolean, PatchOperation[]]>([
    ['another append', true, append('!')],
    ['a change of another key of the message', true, [{ op: 'add', path: '/messages/0/images/-', value: 'a.png' }]],
    ['an append to another message', true, append(' more', 1)],
    ['a message added before it', true, [{ op: 'add', path: '/messages/0', value: { id: 'new', text: '' } }]],
    ['a replace of the text', false, [{ op: 'replace', path: '/messages/0/text', value: 'Hello, there' }]],
    ['a remove and add of the text', false, [{ op: 'remove', path: '/messages/0/text' }, { op: 'add', path: '/messages/0/text', value: 'Hello, there' }]],
    ['a replace of the whole message', false, [{ op: 'replace', path: '/messages/0', value: { id: 'm0', text: 'Hello, there' } }]],
    ['a replace of the whole document', false, [{ op: 'replace', path: '', value: structuredClone(START) }]],
  ])('after %s, the growth holds: %s', (_, holds, patch) => {
    const { current, seen } = growthAfter(START, [append(', wor')]);
    const first = seen[0]!;
    const moved = applyJsonPatch(current, patch);
    const index = (moved as Doc).messages.findIndex((entry) => entry.id === 'm0');
    const after = applyJsonPatch(moved, append('.', index));
    expect(textGrowth(message(after, index), 'text') === first).toBe(holds);
    // Where a growth holds, the text does start with the one before it.
    if (holds) expect(message(after, index).text!.startsWith(message(current).text!)).toBe(true);
  });

  it('tells a view that a text grew from the one it took, from lengths and growths alone', () => {
    const { current } = growthAfter(START, [append(', wor')]);
    const growth = textGrowth(message(current), 'text');
    const place = { growth, length: message(current).text!.length };
    const grown = applyJsonPatch(current, append('ld'));
    expect(grewFrom(place, message(grown).text!, textGrowth(message(grown), 'text'))).toBe(true);
    expect(grewFrom(place, message(current).text!, growth)).toBe(true);
    const replaced = applyJsonPatch(grown, [{ op: 'replace', path: '/messages/0/text', value: 'Hello, world!' }]);
    expect(grewFrom(place, message(replaced).text!, textGrowth(message(replaced), 'text'))).toBe(false);
    // A shorter text under the same growth cannot be (a view holding a newer text than the one drawn).
    expect(grewFrom({ growth, length: 100 }, message(grown).text!, growth)).toBe(false);
    expect(grewFrom(undefined, message(grown).text!, growth)).toBe(false);
  });
});
