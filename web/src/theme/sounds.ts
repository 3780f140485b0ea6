import type { NOTIFICATION_SOUNDS } from '../store/settings';

export type SoundNote = {
  frequency: number;
  /** Seconds after the sound's start. */
  offset: number;
  duration: number;
  type: OscillatorType;
  /** The note's peak gain. */
  volume: number;
};

export type NotificationSoundId = (typeof NOTIFICATION_SOUNDS)[number];

export type NotificationSound = { id: NotificationSoundId; name: string; notes: readonly SoundNote[] };

const note = (frequency: number, offset: number, duration: number, type: OscillatorType, volume: number): SoundNote => ({
  frequency,
  offset,
  duration,
  type,
  volume,
});

/** In the order the settings panel offers them. */
export const SOUNDS: readonly NotificationSound[] = [
  { id: 'off', name: 'Off', notes: [] },
  {
    id: 'chime',
    name: 'Chime',
    notes: [note(523.25, 0, 0.24, 'sine', 0.055), note(659.25, 0.1, 0.28, 'sine', 0.05), note(783.99, 0.2, 0.32, 'sine', 0.045)],
  },
  { id: 'bell', name: 'Bell', notes: [note(659.25, 0, 0.45, 'sine', 0.06), note(1318.51, 0, 0.5, 'sine', 0.025)] },
  { id: 'glass', name: 'Glass', notes: [note(1174.66, 0, 0.18, 'sine', 0.045), note(1567.98, 0.08, 0.3, 'sine', 0.035)] },
  { id: 'pulse', name: 'Pulse', notes: [note(392, 0, 0.13, 'triangle', 0.045), note(523.25, 0.18, 0.13, 'triangle', 0.045)] },
  { id: 'pop', name: 'Pop', notes: [note(698.46, 0, 0.11, 'sine', 0.06), note(880, 0.07, 0.14, 'sine', 0.04)] },
];

/** An unknown id means silence. */
export function findSound(id: string): NotificationSound {
  return SOUNDS.find((sound) => sound.id === id) ?? SOUNDS[0]!;
}

// A gain cannot ramp exponentially from or to zero; this is silence to the ear.
const SILENT_GAIN = 0.0001;
const ATTACK_SECONDS = 0.012;
const START_DELAY_SECONDS = 0.01;
const STOP_AFTER_SECONDS = 0.01;

let context: AudioContext | undefined;

/**
 * The page's one audio context, created on first use. Browsers keep a context
 * made before the user's first gesture suspended, so it is resumed each time.
 */
export async function getAudioContext(): Promise<AudioContext> {
  if (context === undefined) {
    const Context =
      globalThis.AudioContext ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (Context === undefined) throw new Error('This browser has no audio output.');
    context = new Context();
  }
  if (context.state === 'suspended') await context.resume();
  return context;
}

/** Forgets the page's audio context, so that tests start from none. */
export function resetAudioContext(): void {
  context = undefined;
}

export function scheduleNotes(audio: AudioContext, notes: readonly SoundNote[]): void {
  const start = audio.currentTime + START_DELAY_SECONDS;
  for (const { frequency, offset, duration, type, volume } of notes) {
    const begin = start + offset;
    const end = begin + duration;
    const oscillator = audio.createOscillator();
    oscillator.type = type;
    oscillator.frequency.setValueAtTime(frequency, begin);
    const gain = audio.createGain();
    gain.gain.setValueAtTime(SILENT_GAIN, begin);
    gain.gain.exponentialRampToValueAtTime(volume, begin + ATTACK_SECONDS);
    gain.gain.exponentialRampToValueAtTime(SILENT_GAIN, end);
    oscillator.connect(gain);
    gain.connect(audio.destination);
    oscillator.start(begin);
    oscillator.stop(end + STOP_AFTER_SECONDS);
  }
}

/** Plays a notification sound; a page that cannot play one only says so in the console. */
export async function playNotificationSound(id: string): Promise<void> {
  const sound = findSound(id);
  if (sound.notes.length === 0) return;
  try {
    scheduleNotes(await getAudioContext(), sound.notes);
  } catch (error) {
    console.warn('Unable to play notification sound', error);
  }
}
