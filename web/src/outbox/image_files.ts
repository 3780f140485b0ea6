import { newId } from '../protocol/new_id';
import type { Attachment } from '../state/client_state';

export const IMAGE_READ_FAILED = 'Unable to read the attached image.';
export const IMAGE_TYPE_REFUSED = 'Only PNG, JPEG, GIF and WebP images can be attached.';

/** The kinds of picture that every agent takes; the server refuses any other. */
export const ATTACHABLE_IMAGE_TYPES: readonly string[] = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

/** Only images of those kinds can be attached; anything else given along is passed over. */
export function imageFiles(files: Iterable<File>): File[] {
  return [...files].filter((file) => ATTACHABLE_IMAGE_TYPES.includes(file.type));
}

/** Whether a picture of another kind (a BMP, an SVG) was given: the page says why it was not attached. */
export function hasRefusedImages(files: Iterable<File>): boolean {
  return [...files].some((file) => file.type.startsWith('image/') && !ATTACHABLE_IMAGE_TYPES.includes(file.type));
}

/** Reads one file as a Base64 data URL; anything else fails with the file's name. */
export function readImageFile(file: File, makeReader: () => FileReader = () => new FileReader()): Promise<Attachment> {
  return new Promise((resolve, reject) => {
    const reader = makeReader();
    const fail = () => reject(reader.error ?? new Error(`Unable to read ${file.name}`));
    reader.onerror = fail;
    reader.onabort = fail;
    reader.onload = () => {
      const result = reader.result;
      if (typeof result === 'string' && result.startsWith('data:') && result.includes(';base64,')) {
        resolve({ id: newId(), name: file.name, src: result });
      } else {
        reject(new Error(`Unable to read ${file.name}`));
      }
    };
    reader.readAsDataURL(file);
  });
}

export type ImageBatch = { attachments: Attachment[]; failed: boolean };

/** Reads a batch of images side by side; the batch counts only when every file was read. */
export async function readImageBatch(files: readonly File[], read: (file: File) => Promise<Attachment> = readImageFile): Promise<ImageBatch> {
  const results = await Promise.allSettled(files.map((file) => read(file)));
  const attachments: Attachment[] = [];
  let failed = false;
  for (const result of results) {
    if (result.status === 'fulfilled') attachments.push(result.value);
    else failed = true;
  }
  return failed ? { attachments: [], failed } : { attachments, failed };
}
