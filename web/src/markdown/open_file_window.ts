import { errorMessage } from '../protocol/error_text';

export const FILE_WINDOW_LIMIT = 10_000_000;

// Opens a window that shows a file once `load` has fetched it. Only a refused pop-up
// rejects; every later failure is written into the window itself.
export async function openFileWindow(name: string, load: () => Promise<Blob>): Promise<void> {
  const popup = window.open('about:blank', '_blank');
  if (!popup) throw new Error('Allow popups to open this file.');
  popup.opener = null;
  const page = popup.document;
  page.title = name;
  page.documentElement.style.colorScheme = 'light dark';
  page.body.textContent = 'Loading…';
  try {
    const blob = await load();
    if (popup.closed) return;
    if (blob.size > FILE_WINDOW_LIMIT) throw new Error('The file exceeds the 10 MB limit.');
    const url = (popup as Window & typeof globalThis).URL.createObjectURL(blob);
    const fileName = name.split(/[\\/]/).pop() || 'download';
    const link = page.createElement('a');
    link.href = url;
    link.download = fileName;
    link.textContent = `Download ${fileName}`;
    page.body.replaceChildren(link);
    if (blob.type.startsWith('image/')) {
      const image = page.createElement('img');
      image.src = url;
      image.alt = name;
      image.style.display = 'block';
      page.body.append(image);
    } else if (blob.type.startsWith('text/plain')) {
      const text = await blob.text();
      if (popup.closed) return;
      const pre = page.createElement('pre');
      pre.textContent = text;
      page.body.append(pre);
    }
  } catch (error) {
    if (popup.closed) return;
    page.body.style.whiteSpace = 'pre-wrap';
    page.body.textContent = `${name}\n\n${errorMessage(error)}`;
  }
}
