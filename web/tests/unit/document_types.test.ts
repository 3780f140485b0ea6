// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { documentTypes } from '../../scripts/document_types.mjs';

/** The generated module without its header, for one definition. */
function typeOf(definition: unknown): string {
  return documentTypes({ $defs: { Shape: definition } }).split('\n\n').slice(1).join('\n\n').trim();
}

describe('types generated from the document schema', () => {
  it.each([
    [
      'a closed record: required members plain, others optional, descriptions kept',
      {
        type: 'object',
        additionalProperties: false,
        required: ['id'],
        properties: { id: { type: 'string', description: 'The key.' }, sent: { type: 'boolean' } },
      },
      'export type Shape = {\n  /** The key. */\n  id: string;\n  sent?: boolean;\n};',
    ],
    ['a map keyed by id', { type: 'object', additionalProperties: { $ref: '#/$defs/Thread' } }, 'export type Shape = Record<string, Thread>;'],
    ['a nullable scalar, integers as numbers', { type: ['integer', 'null'] }, 'export type Shape = number | null;'],
    ['an array of a union', { type: 'array', items: { enum: ['a', null] } }, 'export type Shape = Array<"a" | null>;'],
    ['a tagged union', { oneOf: [{ $ref: '#/$defs/Text' }, { const: 'tool' }] }, 'export type Shape = Text | "tool";'],
  ])('%s', (_name, definition, expected) => {
    expect(typeOf(definition)).toBe(expected);
  });

  it.each([
    ['an object that is neither closed nor a map', { type: 'object', properties: { id: { type: 'string' } } }, /additionalProperties: false/],
    [
      'a required member the object does not describe',
      { type: 'object', additionalProperties: false, required: ['gone'], properties: { id: { type: 'string' } } },
      /requires gone/,
    ],
    ['a reference outside the definitions', { $ref: 'other.json#/Thread' }, /unsupported reference/],
    ['a type the client has no word for', { type: 'bigint' }, /unsupported type/],
  ])('refuses %s', (_name, definition, message) => {
    expect(() => typeOf(definition)).toThrow(message);
  });
});
