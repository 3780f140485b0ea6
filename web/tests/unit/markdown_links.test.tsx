import { Blob as NodeBlob } from 'node:buffer';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { ReadFileContext, type ReadFile } from '../../src/markdown/read_file_context';
import { act, cleanup, render } from './helpers/render';
import { TEST_PALETTE } from './helpers/palette';

afterEach(cleanup);

// jsdom's Blob cannot read itself back as text; the browser's and Node's can.
function blob(parts: Array<string | Uint8Array>, type = ''): Blob {
  return new NodeBlob(parts, { type }) as unknown as Blob;
}

// A pop-up as the page sees it: its own document, its URL factory, and whether it was closed.
function fakePopup() {
  const page = document.implementation.createHTMLDocument('');
  const popup = {
    document: page,
    closed: false,
    opener: window as unknown,
    URL: { createObjectURL: vi.fn(() => 'blob:popup/1') },
  };
  vi.spyOn(window, 'open').mockReturnValue(popup as unknown as Window);
  return popup;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function show(text: string, readFile: ReadFile | null) {
  return render(
    <ReadFileContext.Provider value={readFile}>
      <div className="message">
        <MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>
      </div>
    </ReadFileContext.Provider>,
  ).container;
}

async function click(link: Element, button = 0) {
  const event = new MouseEvent(button === 0 ? 'click' : 'auxclick', { bubbles: true, cancelable: true, button });
  await act(async () => {
    link.dispatchEvent(event);
  });
  return event;
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('local file links', () => {
  it.each([
    ['a Windows path', '[notes](C:\\work\\notes.txt)', 'C:\\work\\notes.txt', 'notes.txt'],
    ['a relative path with a query and a fragment', '[plan](docs/my%20plan.txt?x=1#top)', 'docs/my plan.txt', 'my plan.txt'],
  ])('open %s in a window with the file', async (_name, text, path, fileName) => {
    const popup = fakePopup();
    const read = deferred<Blob>();
    const readFile = vi.fn<ReadFile>(() => read.promise);
    const link = show(text, readFile).querySelector('a')!;

    const event = await click(link);
    expect(event.defaultPrevented).toBe(true);
    expect(window.open).toHaveBeenCalledWith('about:blank', '_blank');
    expect(popup.opener).toBeNull();
    expect(readFile).toHaveBeenCalledWith(path);
    expect(popup.document.title).toBe(path);
    expect(popup.document.body.textContent).toBe('Loading…');

    read.resolve(blob(['line one\nline two'], 'text/plain;charset=utf-8'));
    await settle();
    const download = popup.document.querySelector('a');
    expect(download?.textContent).toBe(`Download ${fileName}`);
    expect(download?.getAttribute('download')).toBe(fileName);
    expect(download?.getAttribute('href')).toBe('blob:popup/1');
    expect(popup.document.querySelector('pre')?.textContent).toBe('line one\nline two');
  });

  it('shows a long text file in pieces laid out only near the view, none of its lines lost', async () => {
    const popup = fakePopup();
    const text = Array.from({ length: 20_000 }, (_, index) => `log line ${index}`).join('\n');
    const link = show('[log](build.log)', () => Promise.resolve(blob([text], 'text/plain'))).querySelector('a')!;
    await click(link);
    await settle();
    const pieces = [...popup.document.querySelectorAll<HTMLElement>('pre > span')];
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.map((piece) => piece.textContent).join('\n')).toBe(text);
    expect(pieces.every((piece) => piece.style.contentVisibility === 'auto')).toBe(true);
  });

  it('opens with the middle button too, and leaves other buttons to the browser', async () => {
    fakePopup();
    const readFile = vi.fn<ReadFile>(() => new Promise<Blob>(() => {}));
    const link = show('[a](a.txt)', readFile).querySelector('a')!;
    expect((await click(link, 2)).defaultPrevented).toBe(false);
    expect((await click(link, 1)).defaultPrevented).toBe(true);
    expect(readFile).toHaveBeenCalledTimes(1);
  });

  it('shows an image file below the download link and other types as the link only', async () => {
    const popup = fakePopup();
    const blobs = [blob(['x'], 'image/png'), blob(['x'], 'application/pdf')];
    const page = show('[shot](out/shot.png) [doc](out/doc.pdf)', async () => blobs.shift()!);
    const [imageLink, pdfLink] = page.querySelectorAll('a');

    await click(imageLink!);
    await settle();
    const image = popup.document.querySelector('img');
    expect(image?.getAttribute('src')).toBe('blob:popup/1');
    expect(image?.getAttribute('alt')).toBe('out/shot.png');

    await click(pdfLink!);
    await settle();
    expect(popup.document.body.children).toHaveLength(1);
    expect(popup.document.body.textContent).toBe('Download doc.pdf');
  });

  it('draws an SVG from a data URL and hands it out as plain bytes, so its scripts never run here', async () => {
    const popup = fakePopup();
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>';
    await click(show('[logo](art/logo.svg)', async () => blob([svg], 'image/svg+xml')).querySelector('a')!);
    await settle();
    const image = popup.document.querySelector('img');
    expect(image?.getAttribute('src')).toBe(`data:image/svg+xml;base64,${btoa(svg)}`);
    const handedOut = popup.URL.createObjectURL.mock.calls[0] as unknown as [Blob];
    expect(handedOut[0].type).toBe('application/octet-stream');
    expect(popup.document.querySelector('a')?.getAttribute('href')).toBe('blob:popup/1');
  });

  it.each([
    ['a file over the limit', async () => blob([new Uint8Array(10_000_001)]), 'big.log\n\nThe file exceeds the 10 MB limit.'],
    ['a failed read', async () => Promise.reject(new Error('Could not find the file.')), 'big.log\n\nCould not find the file.'],
  ])('writes the failure into the window for %s', async (_name, readFile, expected) => {
    const popup = fakePopup();
    await click(show('[log](big.log)', readFile).querySelector('a')!);
    await settle();
    expect(popup.document.body.textContent).toBe(expected);
  });

  it('accepts a file of exactly 10,000,000 bytes', async () => {
    const popup = fakePopup();
    await click(show('[log](big.log)', async () => blob([new Uint8Array(10_000_000)])).querySelector('a')!);
    await settle();
    expect(popup.document.body.textContent).toBe('Download big.log');
  });

  it('reports a missing conversation inside the window', async () => {
    const popup = fakePopup();
    await click(show('[a](a.txt)', null).querySelector('a')!);
    await settle();
    expect(popup.document.body.textContent).toBe('a.txt\n\nThe conversation is unavailable.');
  });

  it('leaves the window alone when it was closed before the file arrived', async () => {
    const popup = fakePopup();
    const read = deferred<Blob>();
    await click(show('[a](a.txt)', () => read.promise).querySelector('a')!);
    popup.closed = true;
    read.reject(new Error('Could not find the file.'));
    await settle();
    expect(popup.document.body.textContent).toBe('Loading…');
  });

  it('shows a refused pop-up beside the link and clears it on the next click', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    const page = show('[a](a.txt)', async () => blob(['x']));
    const link = page.querySelector('a')!;
    await click(link);
    await settle();
    const alert = page.querySelector('[role=alert]');
    expect(alert?.textContent).toBe('Error: Allow popups to open this file.');
    expect(alert?.previousElementSibling).toBe(link);

    fakePopup();
    await click(link);
    expect(page.querySelector('[role=alert]')).toBeNull();
  });

  it('shows a path that cannot be decoded beside the link', async () => {
    fakePopup();
    const page = show('[a](bad%E0%A4%A.txt)', async () => blob(['x']));
    await click(page.querySelector('a')!);
    expect(page.querySelector('[role=alert]')?.textContent).toBe('URIError: URI malformed');
    expect(window.open).not.toHaveBeenCalled();
  });
});

describe('other links', () => {
  it.each([
    ['an https address', '[site](https://example.org/a)'],
    ['a fragment', '[top](#top)'],
    ['a protocol-relative address', '[cdn](//example.org/a)'],
    ['a mail address', '[me](mailto:a@example.org)'],
    // A network share would make the machine reach out to another host's files.
    ['a network share', '[share](\\\\\\\\server\\share\\a.txt)'],
    ['an encoded network share', '[share](%5C%5Cserver/a.txt)'],
    ['a slash and a backslash', '[share](/\\server/a.txt)'],
  ])('leaves %s to the browser', async (_name, text) => {
    const open = vi.spyOn(window, 'open');
    const link = show(text, async () => blob(['x'])).querySelector('a')!;
    link.addEventListener('click', (event) => event.preventDefault());
    expect(link.getAttribute('target')).toBe('_blank');
    await click(link);
    expect(open).not.toHaveBeenCalled();
    expect(link.parentElement?.querySelector('[role=alert]')).toBeNull();
  });

  it('opens an embedded image in a window named after its alt text', async () => {
    const popup = fakePopup();
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(blob(['p'], 'image/png')));
    const page = show(`![chart](${png}) ![](${png})`, null);
    const [named, unnamed] = page.querySelectorAll('a.message-image-link');
    await click(named!);
    await settle();
    expect(fetchSpy).toHaveBeenCalledWith(png);
    expect(popup.document.title).toBe('chart');
    expect(popup.document.querySelector('img')?.getAttribute('alt')).toBe('chart');
    await click(unnamed!);
    await settle();
    expect(popup.document.title).toBe('Image');
  });

  it('shows the alt text once a web image fails to load', async () => {
    const page = show('![cat](https://example.org/cat.png)', null);
    await act(async () => {
      page.querySelector('img')!.dispatchEvent(new Event('error'));
    });
    expect(page.querySelector('img')).toBeNull();
    expect(page.querySelector('code.message-image-unavailable')?.textContent).toBe('cat');
  });
});
