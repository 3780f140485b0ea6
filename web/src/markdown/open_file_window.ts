import { TEXT_PIECE } from '../controls/drawing_limits';
import { textPieces } from '../controls/text_pieces';
import { errorMessage } from '../protocol/error_text';

export const FILE_WINDOW_LIMIT = 10_000_000;

async function dataUrl(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return `data:${blob.type};base64,${btoa(binary)}`;
}

// The file's text in a `pre`. This window runs on the page's own thread, so a long text is
// put in pieces that the browser lays out only near the view (as `text-piece` does in the
// page), each as wide as its longest line, since the lines do not wrap.
function preformatted(page: Document, text: string): HTMLPreElement {
  const pre = page.createElement('pre');
  if (text.length <= TEXT_PIECE) {
    pre.textContent = text;
    return pre;
  }
  for (const piece of textPieces(text)) {
    const part = page.createElement('span');
    part.style.cssText = `display:block;width:max-content;min-width:100%;content-visibility:auto;contain-intrinsic-block-size:auto ${piece.lines}lh`;
    part.textContent = piece.text;
    pre.append(part);
  }
  return pre;
}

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
    // An SVG may carry scripts, and this window shares the page's origin: the link hands out
    // plain bytes and the picture is drawn from a data URL, so nothing in it runs here.
    const isSvg = blob.type.startsWith('image/svg+xml');
    const file = isSvg ? new Blob([blob], { type: 'application/octet-stream' }) : blob;
    const url = (popup as Window & typeof globalThis).URL.createObjectURL(file);
    const fileName = name.split(/[\\/]/).pop() || 'download';
    const link = page.createElement('a');
    link.href = url;
    link.download = fileName;
    link.textContent = `Download ${fileName}`;
    page.body.replaceChildren(link);
    if (blob.type.startsWith('image/')) {
      const image = page.createElement('img');
      image.src = isSvg ? await dataUrl(blob) : url;
      if (popup.closed) return;
      image.alt = name;
      image.style.display = 'block';
      page.body.append(image);
    } else if (blob.type.startsWith('text/plain')) {
      const text = await blob.text();
      if (popup.closed) return;
      page.body.append(preformatted(page, text));
    }
  } catch (error) {
    if (popup.closed) return;
    page.body.style.whiteSpace = 'pre-wrap';
    page.body.textContent = `${name}\n\n${errorMessage(error)}`;
  }
}
