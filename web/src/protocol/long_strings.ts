/**
 * Characters from which a string of a parsed frame travels from the worker to the page on
 * its own. A whole session document holds answers of megabytes: copied to the page in one
 * message, its reading alone would hold the page's thread for as long as all of them take;
 * each in its own message, the page reads one at a time, between other work.
 */
export const LONG_STRING = 1 << 16;

type Key = string | number;

// Sets a member as its own data property, so that a key such as `__proto__` stays a plain member.
function put(container: Record<Key, unknown>, key: Key, value: unknown): void {
  Object.defineProperty(container, key, { value, writable: true, enumerable: true, configurable: true });
}

/** A value with its long strings taken out (left null), and where each of them was, in order. */
export type CutValue = { value: unknown; places: Key[][]; strings: string[] };

/** Takes the strings of `LONG_STRING` characters or more out of a parsed JSON value. */
export function cutLongStrings(value: unknown): CutValue {
  const places: Key[][] = [];
  const strings: string[] = [];
  const path: Key[] = [];
  const visit = (container: Record<Key, unknown>, key: Key) => {
    const item = container[key];
    if (typeof item === 'string') {
      if (item.length < LONG_STRING) return;
      places.push([...path, key]);
      strings.push(item);
      put(container, key, null);
      return;
    }
    if (typeof item !== 'object' || item === null) return;
    path.push(key);
    if (Array.isArray(item)) for (let index = 0; index < item.length; index += 1) visit(item as unknown as Record<Key, unknown>, index);
    else for (const inner of Object.keys(item)) visit(item as Record<Key, unknown>, inner);
    path.pop();
  };
  const holder: Record<Key, unknown> = { value };
  visit(holder, 'value');
  return { value: holder.value, places: places.map((place) => place.slice(1)), strings };
}

/** Puts the strings taken out by `cutLongStrings` back where they were. */
export function joinLongStrings({ value, places, strings }: CutValue): unknown {
  const holder: Record<Key, unknown> = { value };
  places.forEach((place, index) => {
    let container = holder;
    const keys: Key[] = ['value', ...place];
    for (const key of keys.slice(0, -1)) container = container[key] as Record<Key, unknown>;
    put(container, keys[keys.length - 1]!, strings[index]);
  });
  return holder.value;
}
