import { describe, expect, it } from 'vitest';
import { hasRefusedImages, imageFiles, readImageBatch, readImageFile } from '../../src/outbox/image_files';
import type { Attachment } from '../../src/state/client_state';

// The eight signature bytes of a PNG are enough for the reader.
const PNG_BYTES = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const png = (name: string) => new File([PNG_BYTES], name, { type: 'image/png' });

describe('image attachments', () => {
  it('keeps only the kinds of picture the agents take, and tells a refused picture from any other file', () => {
    const cases: { type: string; kept: boolean; refused: boolean }[] = [
      { type: 'image/png', kept: true, refused: false },
      { type: 'image/jpeg', kept: true, refused: false },
      { type: 'image/gif', kept: true, refused: false },
      { type: 'image/webp', kept: true, refused: false },
      { type: 'image/bmp', kept: false, refused: true },
      { type: 'image/svg+xml', kept: false, refused: true },
      { type: 'image/avif', kept: false, refused: true },
      { type: 'text/plain', kept: false, refused: false },
      { type: 'application/json', kept: false, refused: false },
      { type: '', kept: false, refused: false },
    ];
    for (const { type, kept, refused } of cases) {
      const file = new File(['x'], 'file', { type });
      expect(imageFiles([file]).length, type).toBe(kept ? 1 : 0);
      expect(hasRefusedImages([png('a.png'), file]), type).toBe(refused);
    }
    const files = [png('a.png'), new File(['notes'], 'notes.txt', { type: 'text/plain' }), new File(['x'], 'b.gif', { type: 'image/gif' })];
    expect(imageFiles(files).map((file) => file.name)).toEqual(['a.png', 'b.gif']);
  });

  it('reads a file as a Base64 data URL under a fresh id', async () => {
    const first = await readImageFile(png('shot.png'));
    const second = await readImageFile(png('shot.png'));
    expect(first).toMatchObject({ name: 'shot.png', src: 'data:image/png;base64,iVBORw0KGgo=' });
    expect(first.id).not.toBe(second.id);
  });

  it('fails a file whose reading gives no Base64 data URL, with its name', async () => {
    class PlainReader {
      result: string | null = null;
      error: DOMException | null = null;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      onabort: (() => void) | null = null;
      readAsDataURL() {
        this.result = 'data:image/png,plain';
        queueMicrotask(() => this.onload?.());
      }
    }
    await expect(readImageFile(png('odd.png'), () => new PlainReader() as unknown as FileReader)).rejects.toThrow('Unable to read odd.png');
  });

  it('reads ten images side by side in their order, and drops the whole batch when one fails', async () => {
    const ten = Array.from({ length: 10 }, (_, index) => png(`${index}.png`));
    const all = await readImageBatch(ten);
    expect(all.failed).toBe(false);
    expect(all.attachments.map((attachment) => attachment.name)).toEqual(ten.map((file) => file.name));

    const read = (file: File): Promise<Attachment> =>
      file.name === '3.png' ? Promise.reject(new Error('Unable to read 3.png')) : readImageFile(file);
    expect(await readImageBatch(ten, read)).toEqual({ attachments: [], failed: true });
  });
});
