import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAudioPreparation } from '../../src/shell/use_audio_preparation';
import { SOUNDS, playNotificationSound, resetAudioContext } from '../../src/theme/sounds';
import { act, cleanup, render } from './helpers/render';

type Ramp = [string, number, number];

/** Records what a sound asks of the audio graph, on a clock standing at 5 seconds. */
class FakeAudioContext {
  static made = 0;
  state: 'suspended' | 'running' = 'suspended';
  currentTime = 5;
  destination = {};
  oscillators: { type: string; frequency: number; start: number; stop: number; ramps: Ramp[] }[] = [];
  constructor() {
    FakeAudioContext.made += 1;
  }
  async resume() {
    this.state = 'running';
  }
  createOscillator() {
    const record = { type: '', frequency: 0, start: NaN, stop: NaN, ramps: [] as Ramp[] };
    this.oscillators.push(record);
    return {
      set type(value: string) {
        record.type = value;
      },
      frequency: { setValueAtTime: (value: number) => (record.frequency = value) },
      connect: () => undefined,
      start: (at: number) => (record.start = at),
      stop: (at: number) => (record.stop = at),
    };
  }
  // The gain made after an oscillator belongs to it: the sound builds them in that order.
  createGain() {
    const owner = this.oscillators.at(-1)!;
    return {
      gain: {
        setValueAtTime: (value: number, at: number) => owner.ramps.push(['set', value, at]),
        exponentialRampToValueAtTime: (value: number, at: number) => owner.ramps.push(['ramp', value, at]),
      },
      connect: () => undefined,
    };
  }
}

let context: FakeAudioContext | undefined;

beforeEach(() => {
  resetAudioContext();
  FakeAudioContext.made = 0;
  vi.stubGlobal(
    'AudioContext',
    class extends FakeAudioContext {
      constructor() {
        super();
        context = this;
      }
    },
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  context = undefined;
});

describe('notification sounds', () => {
  it('offers the six sounds in the settings order', () => {
    expect(SOUNDS.map((sound) => sound.name)).toEqual(['Off', 'Chime', 'Bell', 'Glass', 'Pulse', 'Pop']);
  });

  it('plays Pulse as two triangle notes 0.18 seconds apart on a resumed context', async () => {
    await playNotificationSound('pulse');
    expect(context!.state).toBe('running');
    const notes = context!.oscillators;
    expect(notes.map((note) => [note.type, note.frequency])).toEqual([
      ['triangle', 392],
      ['triangle', 523.25],
    ]);
    expect(notes[0]!.start).toBeCloseTo(5.01);
    expect(notes[1]!.start - notes[0]!.start).toBeCloseTo(0.18);
    // Each note swells from silence to its volume in 12 ms and fades back by its end.
    expect(notes[0]!.ramps).toEqual([
      ['set', 0.0001, notes[0]!.start],
      ['ramp', 0.045, expect.closeTo(5.022)],
      ['ramp', 0.0001, expect.closeTo(5.14)],
    ]);
    expect(notes[0]!.stop).toBeCloseTo(5.15);
  });

  it.each(['off', 'no-such-sound'])('plays nothing and makes no audio context for %s', async (id) => {
    await playNotificationSound(id);
    expect(FakeAudioContext.made).toBe(0);
  });

  it('keeps one audio context for the page', async () => {
    await playNotificationSound('pop');
    await playNotificationSound('bell');
    expect(FakeAudioContext.made).toBe(1);
    expect(context!.oscillators).toHaveLength(4);
  });

  it('only writes to the console when the browser refuses audio', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.stubGlobal(
      'AudioContext',
      class {
        state = 'suspended';
        resume() {
          return Promise.reject(new Error('The user has not interacted with the page.'));
        }
      },
    );
    await expect(playNotificationSound('chime')).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Unable to play notification sound', expect.any(Error));
  });
});

describe('audio preparation', () => {
  function Probe({ sound }: { sound: string }) {
    useAudioPreparation(sound);
    return null;
  }

  it('makes the audio context at the first key press while a sound is chosen, once', async () => {
    render(<Probe sound="glass" />);
    expect(FakeAudioContext.made).toBe(0);
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
    expect(context!.state).toBe('running');
    await act(async () => window.dispatchEvent(new Event('pointerdown')));
    expect(FakeAudioContext.made).toBe(1);
  });

  it('leaves audio alone while the sound is off', async () => {
    render(<Probe sound="off" />);
    await act(async () => window.dispatchEvent(new Event('pointerdown')));
    expect(FakeAudioContext.made).toBe(0);
  });
});
