import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PREPARED_AT_ONCE } from '../../src/controls/drawing_limits';
import { estimatedLines } from '../../src/controls/text_pieces';
import { MarkdownMessage } from '../../src/markdown/markdown_message';
import { LONG_TEST_MS } from './helpers/budgets';
import { wholeHtml } from './helpers/markdown_html';
import { TEST_PALETTE } from './helpers/palette';
import { cleanup, render } from './helpers/render';

afterEach(cleanup);

// A stretch of some kilobytes, so that a text of tens of them is prepared in many.
vi.mock('../../src/controls/drawing_limits', async (original) => ({
  ...(await original<typeof import('../../src/controls/drawing_limits')>()),
  PREPARED_AT_ONCE: 2_048,
}));

// The characters each preparation call was given, by the task it ran in.
const prepared = vi.hoisted(() => ({ tasks: [[]] as number[][] }));
vi.mock('../../src/markdown/protect_math', async (original) => {
  const actual = await original<typeof import('../../src/markdown/protect_math')>();
  return {
    ...actual,
    protectMathSettled: (text: string) => {
      prepared.tasks.at(-1)!.push(text.length);
      return actual.protectMathSettled(text);
    },
  };
});

async function nextTask() {
  prepared.tasks.push([]);
  await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
}

describe('a long message drawn for the first time', () => {
  it('prepares a stretch of its text a task, holding the room the text takes, and is then drawn as the whole text', async () => {
    const line = (index: number) => `Step **${index}** costs $${index} and \\(x_${index}\\), see \`step${index}()\`.\n\n`;
    const text = Array.from({ length: 600 }, (_, index) => line(index)).join('');
    prepared.tasks = [[]];
    const { container } = render(<MarkdownMessage scheme={TEST_PALETTE}>{text}</MarkdownMessage>);
    // Meanwhile it stands as its text, hidden but for the browser's search, in the room it takes.
    const standIn = container.querySelector<HTMLElement>('.far-text[data-drawing]');
    expect(standIn?.getAttribute('hidden')).toBe('until-found');
    expect(standIn?.style.getPropertyValue('--far-room')).toBe(`calc(${estimatedLines(text)} * 1lh)`);
    expect(standIn?.textContent).toBe(text);
    const shown = () => {
      const copy = container.cloneNode(true) as HTMLElement;
      copy.querySelectorAll('.far-text').forEach((far) => far.remove());
      return copy.textContent;
    };
    const whole = wholeHtml(text);
    for (let task = 0; task < 1_000 && container.innerHTML !== whole; task += 1) {
      // Never shown as written meanwhile.
      expect(shown()).not.toContain('**');
      await nextTask();
    }
    expect(container.innerHTML).toBe(whole);
    const perTask = prepared.tasks.map((lengths) => lengths.reduce((sum, length) => sum + length, 0));
    // A stretch and the line it ends in, each task; the text prepared about once in all.
    expect(Math.max(...perTask)).toBeLessThanOrEqual(PREPARED_AT_ONCE + line(599).length);
    expect(perTask.reduce((sum, length) => sum + length, 0)).toBeLessThan(1.2 * text.length);
  }, LONG_TEST_MS);
});
