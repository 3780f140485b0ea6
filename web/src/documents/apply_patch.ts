import { parseJsonPointer } from './json_pointer';
import { carryGrowth } from './text_growth';

export type PatchOperation =
  | { op: 'add' | 'replace' | 'append'; path: string; value: unknown }
  | { op: 'remove'; path: string; value?: unknown };

const OPERATIONS = new Set(['add', 'remove', 'replace', 'append']);
const ARRAY_INDEX = /^(0|[1-9][0-9]*)$/;

function hasOwn(object: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

/**
 * Sets a key as an ordinary own data property. Plain assignment would treat a key
 * such as "__proto__" as the prototype setter, so a document from the server
 * could swap an object's prototype instead of storing a value.
 */
function defineKey(object: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
}

/** A shallow copy that keeps every own key, "__proto__" included, as a data property. */
function copyObject(object: Record<string, unknown>): Record<string, unknown> {
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(object)) {
    defineKey(copy, key, object[key]);
  }
  return copy;
}

function arrayIndex(segment: string, length: number): number | undefined {
  if (segment === '-') return length;
  if (!ARRAY_INDEX.test(segment)) return undefined;
  return Number(segment);
}

/** Applies one operation and returns the new value; only the objects along the path are copied. */
export function applyPatchOperation(target: unknown, segments: readonly string[], operation: PatchOperation): unknown {
  if (segments.length === 0) {
    switch (operation.op) {
      case 'remove':
        throw new Error('Cannot remove the session tree');
      case 'append':
        if (typeof target !== 'string' || typeof operation.value !== 'string') {
          throw new Error('Append requires a string target and value');
        }
        return target + operation.value;
      default:
        return operation.value;
    }
  }
  if (typeof target !== 'object' || target === null) {
    throw new Error('Patch path has no parent');
  }
  const [segment, ...rest] = segments as [string, ...string[]];
  const last = rest.length === 0;

  if (Array.isArray(target)) {
    const index = arrayIndex(segment, target.length);
    const addsAtEnd = last && operation.op === 'add';
    if (index === undefined || index > target.length || (index === target.length && !addsAtEnd)) {
      throw new Error('Invalid patch array index');
    }
    const copy = target.slice();
    if (!last) {
      copy[index] = applyPatchOperation(target[index], rest, operation);
    } else if (operation.op === 'add') {
      copy.splice(index, 0, operation.value);
    } else if (operation.op === 'remove') {
      copy.splice(index, 1);
    } else {
      copy[index] = applyPatchOperation(target[index], rest, operation);
    }
    return copy;
  }

  const object = target as Record<string, unknown>;
  const exists = hasOwn(object, segment);
  if (!exists && !(last && operation.op === 'add')) {
    throw new Error('Patch path does not exist');
  }
  const copy = copyObject(object);
  if (last && operation.op === 'remove') {
    delete copy[segment];
  } else {
    defineKey(copy, segment, applyPatchOperation(exists ? object[segment] : undefined, rest, operation));
  }
  carryGrowth(object, copy, segment, last && operation.op === 'append');
  return copy;
}

function checkOperation(operation: unknown): PatchOperation {
  if (typeof operation !== 'object' || operation === null) {
    throw new Error('Invalid patch operation');
  }
  const record = operation as Record<string, unknown>;
  if (
    typeof record.op !== 'string' ||
    !OPERATIONS.has(record.op) ||
    typeof record.path !== 'string' ||
    (record.op !== 'remove' && !hasOwn(record, 'value'))
  ) {
    throw new Error('Invalid patch operation');
  }
  return record as PatchOperation;
}

/**
 * Applies a whole patch list. No step changes its input, so when any operation
 * fails the caller still holds the document exactly as it was: all or nothing.
 */
export function applyJsonPatch(document: unknown, patch: unknown): unknown {
  if (!Array.isArray(patch)) {
    throw new Error('Invalid JSON Patch');
  }
  let current = document;
  for (const entry of patch) {
    const operation = checkOperation(entry);
    current = applyPatchOperation(current, parseJsonPointer(operation.path), operation);
  }
  return current;
}
