// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FrameReader, SLICE_MS } from '../../src/protocol/frame_reader';
import type { ServerMessage } from '../../src/protocol/rpc_messages';

const patch = (index: number) => JSON.stringify({ jsonrpc: '2.0', method: 'session.patch', params: { session_id: 's', patch: [{ op: 'append', path: '/text', value: `${index}` }] } });
const reply = (id: string) => JSON.stringify({ jsonrpc: '2.0', id, result: null });

/**
 * A reader on a page whose clock and frames the test drives: handling a frame takes
 * `cost` ms of the clock, and `drawFrame` is the page drawing its next frame.
 */
function pacedReader(cost: number) {
  let clock = 0;
  const frames: Array<() => void> = [];
  const handled: string[] = [];
  const failures: unknown[] = [];
  const reader = new FrameReader(
    (message: ServerMessage) => {
      clock += cost;
      handled.push('method' in message ? String((message.params as { patch: Array<{ value: string }> }).patch[0]!.value) : `reply ${message.id}`);
    },
    (error) => failures.push(error),
    () => new Promise(() => undefined),
    { now: () => clock, afterFrame: (run) => frames.push(run) },
  );
  const drawFrame = () => {
    for (const run of frames.splice(0)) run();
  };
  return { reader, handled, failures, drawFrame };
}

describe('FrameReader', () => {
  it('takes a burst a slice at a time, one slice between two frames, replies in their place among the patches', () => {
    const cost = SLICE_MS / 4;
    const { reader, handled, drawFrame } = pacedReader(cost);
    for (let index = 0; index < 10; index += 1) {
      reader.read(patch(index));
      if (index === 5) reader.read(reply('r'));
    }
    // The slice holds four frames' handling: the rest waits for the page to draw.
    expect(handled).toEqual(['0', '1', '2', '3']);
    reader.read(patch(10));
    expect(handled).toHaveLength(4);
    drawFrame();
    expect(handled).toEqual(['0', '1', '2', '3', '4', '5', 'reply r', '6']);
    drawFrame();
    drawFrame();
    expect(handled).toEqual(['0', '1', '2', '3', '4', '5', 'reply r', '6', '7', '8', '9', '10']);
    // With nothing waiting and the slice not spent, a frame is handled at once again.
    drawFrame();
    reader.read(patch(11));
    expect(handled.at(-1)).toBe('11');
  });

  it('handles a frame that alone takes longer than the slice, and leaves the next to the next frame', () => {
    const { reader, handled, drawFrame } = pacedReader(SLICE_MS * 3);
    reader.read(patch(0));
    reader.read(patch(1));
    expect(handled).toEqual(['0']);
    drawFrame();
    expect(handled).toEqual(['0', '1']);
  });

  it('fails on a waiting frame that cannot be read, and reads nothing after it', () => {
    const { reader, handled, failures, drawFrame } = pacedReader(SLICE_MS);
    reader.read(patch(0));
    reader.read('not json');
    reader.read(patch(1));
    drawFrame();
    expect(handled).toEqual(['0']);
    expect(failures).toHaveLength(1);
    reader.read(patch(2));
    drawFrame();
    expect(handled).toEqual(['0']);
  });
});
