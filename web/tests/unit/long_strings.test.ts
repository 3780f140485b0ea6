import { describe, expect, it } from 'vitest';
import { cutLongStrings, joinLongStrings, LONG_STRING } from '../../src/protocol/long_strings';

const long = (letter: string) => letter.repeat(LONG_STRING);

describe('long strings of a parsed frame', () => {
  it.each([
    ['a value with none', { a: 'short', b: [1, null, true, 'x'] }, 0],
    ['a long string alone', long('a'), 1],
    ['long strings in nested objects and arrays', { threads: { t: { messages: [{ text: long('b') }, { text: 'short' }, { text: long('c') }] } } }, 2],
    ['a long string under a key that names the prototype', JSON.parse(`{"__proto__": "${long('d')}", "list": ["${long('e')}"]}`), 2],
    ['a string one short of long', 'f'.repeat(LONG_STRING - 1), 0],
  ])('%s comes back whole', (_name, value, count) => {
    const expected = structuredClone(value);
    const cut = cutLongStrings(value);
    expect(cut.strings).toHaveLength(count);
    // What travels in the answer holds none of them: each is null there.
    const taken = cut.strings.reduce((sum, text) => sum + JSON.stringify(text).length - 'null'.length, 0);
    expect(JSON.stringify(cut.value).length).toBe(JSON.stringify(expected).length - taken);
    const joined = joinLongStrings(structuredClone(cut));
    expect(joined).toEqual(expected);
    if (typeof joined === 'object' && joined !== null) expect(Object.getPrototypeOf(joined)).toBe(Object.prototype);
  });
});
