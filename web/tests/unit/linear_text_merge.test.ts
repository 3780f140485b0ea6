// @vitest-environment node
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { linearTextMerge } from '../../scripts/linear_text_merge';

type Point = { offset: number };
type Token = { type: string; start: Point; end: Point };
type Event = [string, Token, unknown];
type Resolve = (events: Event[], context: unknown) => Event[];

const COPIES = ['lib', 'dev/lib'].map((folder) => readFileSync(`node_modules/micromark/${folder}/initialize/text.js`, 'utf8'));
const directory = mkdtempSync(join(tmpdir(), 'text-merge-'));
afterAll(() => rmSync(directory, { recursive: true, force: true }));

// The initializer's join of data events, loaded alone: what it imports plays no part in it.
async function joiner(code: string, name: string): Promise<Resolve> {
  const file = join(directory, `${name}.mjs`);
  const stubs = [
    'const named = new Proxy({}, { get: (_, key) => key });',
    'const [codes, constants, types] = [named, named, named];',
    'const assert = () => {};',
    'class EditMap { add() {} consume() {} }',
  ];
  writeFileSync(file, `${stubs.join('\n')}\n${code.replace(/^import .*$/gm, '')}`);
  const module = (await import(/* @vite-ignore */ pathToFileURL(file).href)) as { resolver: { resolveAll: Resolve } };
  return module.resolver.resolveAll;
}

// Event lists of runs of data and other tokens, as an inline text makes them.
function eventLists(seed: number): Event[][] {
  let state = seed;
  const next = (range: number) => {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    return state % range;
  };
  return Array.from({ length: 300 }, () => {
    const events: Event[] = [];
    let offset = 0;
    for (let count = next(40); count > 0; count -= 1) {
      const type = next(3) === 0 ? 'emphasis' : 'data';
      const token: Token = { type, start: { offset }, end: { offset: offset + 1 + next(5) } };
      offset = token.end.offset;
      events.push(['enter', token, null], ['exit', token, null]);
    }
    return events;
  });
}

const shape = (events: Event[]) => events.map(([kind, token]) => [kind, token.type, token.start.offset, token.end.offset]);

describe('the linear join of data events', () => {
  it.each([
    ['built', 0],
    ['development', 1],
  ])('leaves the events and tokens that the parser’s own join leaves (%s copy)', async (name, index) => {
    const original = await joiner(COPIES[index]!, `${name}-original`);
    const linear = await joiner(linearTextMerge(COPIES[index]!), `${name}-linear`);
    let joined = 0;
    for (const [listIndex, events] of eventLists(index + 5).entries()) {
      const expected = original(structuredClone(events), {});
      const got = linear(structuredClone(events), {});
      expect(shape(got), `list ${listIndex}`).toEqual(shape(expected));
      // An event's token is the same object as its pair's, as the tree builder needs.
      for (const [at, [kind, token]] of got.entries()) if (kind === 'enter') expect(got.find(([k, t], j) => j > at && k === 'exit' && t.type === token.type)?.[1]).toBe(token);
      if (expected.length < events.length) joined += 1;
    }
    expect(joined).toBeGreaterThan(100);
  });

  it('refuses a parser whose join it does not know, rather than leaving it slow unseen', () => {
    expect(() => linearTextMerge(COPIES[0]!.replace('events.splice(enter + 2', 'events.splice(enter + 3'))).toThrow(/not known here/);
  });
});
