import { afterEach, describe, expect, it, vi } from 'vitest';
import { CodeBlock } from '../../src/markdown/code_block';
import { CodeLine } from '../../src/markdown/code_line';
import { copyToClipboard } from '../../src/markdown/copy_to_clipboard';
import { HighlightedCode } from '../../src/markdown/highlighted_code';
import { act, cleanup, render } from './helpers/render';
import { TEST_PALETTE } from './helpers/palette';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function stubClipboard(writeText: (text: string) => Promise<void>) {
  const clipboard = { writeText: vi.fn(writeText) };
  vi.stubGlobal('navigator', { ...navigator, clipboard });
  return clipboard.writeText;
}

async function press(button: Element) {
  await act(async () => {
    (button as HTMLButtonElement).click();
  });
}

describe('CodeBlock', () => {
  it('copies its text, shows Copied for two seconds and restarts the timer on a second copy', async () => {
    vi.useFakeTimers();
    const writeText = stubClipboard(async () => {});
    const { container } = render(
      <CodeBlock language="typescript" scheme={TEST_PALETTE} ariaLabel="Example">
        {'let a = 1;'}
      </CodeBlock>,
    );
    const feedback = container.querySelector('.copy-feedback[role=status]') as HTMLElement;
    const button = container.querySelector('button.code-block-copy.icon-button')!;
    expect(button.getAttribute('aria-label')).toBe('Copy');
    expect(button.getAttribute('title')).toBe('Copy');
    expect(container.querySelector('pre')?.getAttribute('aria-label')).toBe('Example');
    expect(feedback.hidden).toBe(true);

    await press(button);
    expect(writeText).toHaveBeenCalledWith('let a = 1;');
    expect(feedback.textContent).toBe('Copied');
    expect(feedback.hidden).toBe(false);

    act(() => vi.advanceTimersByTime(1500));
    await press(button);
    act(() => vi.advanceTimersByTime(1500));
    expect(feedback.textContent).toBe('Copied');
    act(() => vi.advanceTimersByTime(500));
    expect(feedback.textContent).toBe('');
    expect(feedback.hidden).toBe(true);
  });

  it('keeps "Could not copy" until the next copy', async () => {
    vi.useFakeTimers();
    let refuse = true;
    stubClipboard(async () => {
      if (refuse) throw new DOMException('denied', 'NotAllowedError');
    });
    const { container } = render(<CodeBlock language="markup" scheme={TEST_PALETTE}>{'x'}</CodeBlock>);
    const feedback = container.querySelector('.copy-feedback')!;
    await press(container.querySelector('button')!);
    act(() => vi.advanceTimersByTime(10_000));
    expect(feedback.textContent).toBe('Could not copy');
    refuse = false;
    await press(container.querySelector('button')!);
    expect(feedback.textContent).toBe('Copied');
  });

  it('cancels its timer when it goes away', async () => {
    vi.useFakeTimers();
    stubClipboard(async () => {});
    const rendered = render(<CodeBlock language="markup" scheme={TEST_PALETTE}>{'x'}</CodeBlock>);
    await press(rendered.container.querySelector('button')!);
    expect(vi.getTimerCount()).toBe(1);
    rendered.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('copyToClipboard without the clipboard API', () => {
  it.each([
    [true, undefined],
    [false, 'Could not copy'],
  ])('copy command succeeding: %s', async (succeeds, failure) => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined });
    let copied = '';
    const execCommand = vi.fn((command: string) => {
      copied = document.querySelector('textarea')?.value ?? '';
      return command === 'copy' && succeeds;
    });
    Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true });
    const result = copyToClipboard('some text');
    if (failure) await expect(result).rejects.toThrow(failure);
    else await expect(result).resolves.toBeUndefined();
    expect(copied).toBe('some text');
    expect(document.querySelector('textarea')).toBeNull();
  });
});

describe('HighlightedCode', () => {
  it('colours tokens with the palette on a transparent background', () => {
    const { container } = render(
      <HighlightedCode language="javascript" scheme={TEST_PALETTE} className="tool-output">
        {'const s = "x"; // note'}
      </HighlightedCode>,
    );
    const pre = container.querySelector('pre')!;
    expect([...pre.classList]).toEqual(['tool-output', 'prism-code', 'language-javascript']);
    expect(pre.style.backgroundColor).toBe('transparent');
    expect(pre.style.color).toBe('rgb(238, 238, 238)');
    expect((pre.querySelector('.token.keyword') as HTMLElement).style.color).toBe('rgb(255, 0, 255)');
    expect((pre.querySelector('.token.string') as HTMLElement).style.color).toBe('rgb(255, 255, 0)');
    expect((pre.querySelector('.token.comment') as HTMLElement).style.color).toBe('rgb(119, 119, 119)');
  });

  it('tints whole diff lines with the full Prism diff grammar', () => {
    const diff = '--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n same';
    const { container } = render(
      <HighlightedCode language="diff" scheme={TEST_PALETTE}>
        {diff}
      </HighlightedCode>,
    );
    const lines = [...container.querySelectorAll('.code-line')];
    expect(lines.map((line) => line.className)).toEqual([
      'code-line diff-line-coord',
      'code-line diff-line-coord',
      'code-line diff-line-coord',
      'code-line diff-line-removed',
      'code-line diff-line-added',
      'code-line',
    ]);
    expect((container.querySelector('.token.inserted-sign') as HTMLElement | null)?.style.color).toBe('rgb(0, 255, 0)');
  });

  it('keeps one line per source line, with the hanging indent of each', () => {
    const { container } = render(
      <HighlightedCode language="python" scheme={TEST_PALETTE}>
        {'def f():\n\treturn 1\n\n    pass'}
      </HighlightedCode>,
    );
    const indents = [...container.querySelectorAll<HTMLElement>('.code-line')].map((line) =>
      line.style.getPropertyValue('--wrap-indent'),
    );
    expect(indents).toEqual(['2ch', '4ch', '2ch', '6ch']);
  });
});

describe('CodeLine', () => {
  it('draws its children in place of the text and keeps the given class and style', () => {
    const { container } = render(
      <CodeLine text="  abc" className="extra" style={{ color: 'red' }}>
        <b>shown</b>
      </CodeLine>,
    );
    const line = container.querySelector('span.code-line.extra') as HTMLElement;
    expect(line.textContent).toBe('shown');
    expect(line.style.color).toBe('red');
    expect(line.style.getPropertyValue('--wrap-indent')).toBe('4ch');
  });
});
