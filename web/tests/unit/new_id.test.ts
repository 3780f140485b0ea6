// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { newId } from '../../src/protocol/new_id';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('newId', () => {
  it('takes randomUUID when the browser has it', () => {
    expect(newId({ randomUUID: () => 'from-browser' })).toBe('from-browser');
  });

  it('sets the version and variant bits when it builds the id from random bytes', () => {
    const id = newId({ getRandomValues: (bytes: Uint8Array) => bytes.fill(0xff) });
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(newId({ getRandomValues: (bytes: Uint8Array) => bytes.fill(0) })).toBe('00000000-0000-4000-8000-000000000000');
  });

  it('falls back to Math.random without any crypto', () => {
    const random = vi.spyOn(Math, 'random').mockReturnValue(0.5);
    expect(newId({})).toBe('80808080-8080-4080-8080-808080808080');
    expect(random).toHaveBeenCalledTimes(16);
    random.mockRestore();
    expect(newId(undefined as never)).toMatch(UUID_V4);
  });
});
