import { checkServerMessage, parseServerMessage, type ServerMessage } from './rpc_messages';

/**
 * Characters of a frame from the server parsed on the page's thread. A longer one (a whole
 * session document, a file that was read) is parsed in a worker, and the frames that come
 * after it wait for it, so that every frame is still handled in the order it came.
 */
export const PARSED_ON_PAGE = 1 << 20;

type Entry = { text: string } | { value: Promise<unknown> };

/**
 * Reads one socket's frames in order: each becomes a checked server message for `handle`.
 * A frame that cannot be read goes to `fail`, and nothing after it is read. A frame read on
 * the page's thread that fails throws to the caller instead, as `handle`'s own errors do.
 */
export class FrameReader {
  private readonly waiting: Entry[] = [];
  private stopped = false;

  constructor(
    private readonly handle: (message: ServerMessage) => void,
    private readonly fail: (error: unknown) => void,
    private readonly parseAside: (text: string) => Promise<unknown>,
  ) {}

  read(text: string): void {
    if (this.stopped) return;
    if (this.waiting.length === 0 && text.length <= PARSED_ON_PAGE) {
      this.handle(parseServerMessage(text));
      return;
    }
    this.waiting.push(text.length > PARSED_ON_PAGE ? { value: this.parseAside(text) } : { text });
    if (this.waiting.length === 1) void this.drain();
  }

  /** Reads nothing more: what waits is dropped. */
  stop(): void {
    this.stopped = true;
    this.waiting.length = 0;
  }

  private async drain(): Promise<void> {
    while (this.waiting.length > 0 && !this.stopped) {
      const entry = this.waiting[0]!;
      try {
        const value = 'text' in entry ? JSON.parse(entry.text) : await entry.value;
        if (this.stopped) return;
        this.handle(checkServerMessage(value));
      } catch (error) {
        if (this.stopped) return;
        this.stop();
        this.fail(error);
        return;
      }
      this.waiting.shift();
    }
  }
}
