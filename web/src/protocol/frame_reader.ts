import { PAGE_PACE, type FramePace } from './frame_pace';
import { checkServerMessage, parseServerMessage, type ServerMessage } from './rpc_messages';

/**
 * Characters of a frame from the server parsed on the page's thread. A longer one (a whole
 * session document, a file that was read) is parsed in a worker, and the frames that come
 * after it wait for it, so that every frame is still handled in the order it came.
 */
export const PARSED_ON_PAGE = 1 << 20;

/**
 * Milliseconds of the page's thread that handling frames may take between two frames the
 * page draws. The frames that come past it wait for the next frame: a burst of thousands of
 * patches is then drawn a few milliseconds' worth at a time, each frame short, and what a
 * person types is taken between them instead of behind the whole burst.
 */
export const SLICE_MS = 16;

type Entry = { text: string } | { aside: Promise<unknown>; settled?: { value: unknown } | { error: unknown } };

/**
 * Reads one socket's frames in order: each becomes a checked server message for `handle`.
 * A frame that cannot be read goes to `fail`, and nothing after it is read. A frame read on
 * the page's thread at once that fails throws to the caller instead, as `handle`'s own
 * errors do.
 */
export class FrameReader {
  private readonly waiting: Entry[] = [];
  private stopped = false;
  // Milliseconds spent handling frames since the page last drew a frame.
  private spent = 0;
  private frameAsked = false;

  constructor(
    private readonly handle: (message: ServerMessage) => void,
    private readonly fail: (error: unknown) => void,
    private readonly parseAside: (text: string) => Promise<unknown>,
    private readonly pace: FramePace = PAGE_PACE,
  ) {}

  read(text: string): void {
    if (this.stopped) return;
    if (this.waiting.length === 0 && text.length <= PARSED_ON_PAGE && this.spent < SLICE_MS) {
      this.timed(() => this.handle(parseServerMessage(text)));
      return;
    }
    this.waiting.push(text.length > PARSED_ON_PAGE ? this.readAside(text) : { text });
    this.takeWaiting();
  }

  /** Reads nothing more: what waits is dropped. */
  stop(): void {
    this.stopped = true;
    this.waiting.length = 0;
  }

  private readAside(text: string): Entry {
    const entry: Entry = { aside: this.parseAside(text) };
    entry.aside.then(
      (value) => {
        entry.settled = { value };
        this.takeWaiting();
      },
      (error: unknown) => {
        entry.settled = { error };
        this.takeWaiting();
      },
    );
    return entry;
  }

  // Handles what waits, in order, until the slice is spent or a frame parsed aside is not back yet.
  private takeWaiting(): void {
    while (!this.stopped && this.waiting.length > 0 && this.spent < SLICE_MS) {
      const entry = this.waiting[0]!;
      if ('aside' in entry && entry.settled === undefined) return;
      this.waiting.shift();
      try {
        this.timed(() => {
          let value: unknown;
          if ('text' in entry) value = JSON.parse(entry.text);
          else if ('error' in entry.settled!) throw entry.settled.error;
          else value = entry.settled!.value;
          this.handle(checkServerMessage(value));
        });
      } catch (error) {
        if (this.stopped) return;
        this.stop();
        this.fail(error);
        return;
      }
    }
  }

  // Counts the time `work` takes against the slice; the next frame drawn starts a new one,
  // and takes up what waits.
  private timed(work: () => void): void {
    const started = this.pace.now();
    try {
      work();
    } finally {
      this.spent += this.pace.now() - started;
      if (!this.frameAsked) {
        this.frameAsked = true;
        this.pace.afterFrame(() => {
          this.frameAsked = false;
          this.spent = 0;
          this.takeWaiting();
        });
      }
    }
  }
}
