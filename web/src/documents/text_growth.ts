/**
 * What a view knows of a text that streams: every string held under one `TextGrowth` is
 * the one before it with more text after, as the server's appends make them. A view that
 * drew one of them knows what a later one adds from the two lengths, instead of comparing
 * the text it drew with the new one, which costs as much as the text holds at every frame.
 */
export type TextGrowth = { readonly grows: true };

// For each record the patches made, which of its keys holds a growing text, and the
// growth it belongs to. Records are copied along a patch's path, never changed, so the
// entry of a record stays true for as long as the record lives.
const growths = new WeakMap<object, { key: string; growth: TextGrowth }>();

/** The growth of the text under `key` of `record`, when patches made it by appending. */
export function textGrowth(record: object, key: string): TextGrowth | undefined {
  const held = growths.get(record);
  return held?.key === key ? held.growth : undefined;
}

/**
 * Notes a patch's copy of `from` as `to`, whose `key` was changed: appended to (the text
 * keeps growing under the growth it had, or starts one), or otherwise changed (any growth
 * under that key ends). A growth under another key goes on in the copy.
 */
export function carryGrowth(from: object, to: object, key: string, appended: boolean): void {
  const held = growths.get(from);
  if (appended) growths.set(to, { key, growth: held?.key === key ? held.growth : { grows: true } });
  else if (held !== undefined && held.key !== key) growths.set(to, held);
}

/** Where a view stands in a text: the growth and length of the text it last took. */
export type TextPlace = { growth: TextGrowth | undefined; length: number };

/** Whether `text` (of `growth`) is known to start with the text last taken at `place`, without reading either. */
export function grewFrom(place: TextPlace | undefined, text: string, growth: TextGrowth | undefined): boolean {
  return growth !== undefined && place?.growth === growth && text.length >= place.length;
}
