/** Splits a JSON Pointer into its unescaped segments; the empty pointer names the whole document. */
export function parseJsonPointer(pointer: string): string[] {
  if (pointer === '') {
    return [];
  }
  if (!pointer.startsWith('/') || /~(?![01])/.test(pointer)) {
    throw new Error('Invalid JSON Pointer');
  }
  // ~1 first, then ~0, so that "~01" becomes "~1" and not "/".
  return pointer
    .slice(1)
    .split('/')
    .map((segment) => segment.replaceAll('~1', '/').replaceAll('~0', '~'));
}
