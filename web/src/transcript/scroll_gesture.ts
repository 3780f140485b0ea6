/**
 * Frames without a scroll event after which a scroll key's gesture counts as over, once its
 * scroll has begun: the browser moves the page every frame until it stands.
 * (The browser's scroll-end event is no help: one of a scroll that came before the key,
 * the follower's own, can arrive after the key's press.)
 */
export const KEY_SCROLL_QUIET_FRAMES = 6;

/**
 * Frames a scroll key's gesture waits for its scroll to begin. The browser may start an
 * animated key scroll some frames after the press, and meanwhile the page must be left
 * alone; a key whose scroll never comes (taken by a control that moves no page) gives the
 * page back to the follower after these frames.
 */
export const KEY_SCROLL_START_FRAMES = 60;

const UPWARD_KEYS = new Set(['ArrowUp', 'PageUp', 'Home']);

/** Whether a scroll key moves the page towards its top. */
export function scrollsUp(key: string): boolean {
  return UPWARD_KEYS.has(key);
}

/** Where the page stood when a scroll key was pressed: its offset, and the offset of its end. */
export type KeyPress = { scrollY: number; endY: number };

/**
 * Whether a person is moving the page, as the scroll follower asks on each scroll event.
 * A turn of the wheel or a touch counts for the frame it happens in: the scroll it causes
 * comes within that frame. A scroll key counts from the first scroll that moves the page
 * until that scroll settles: the browser animates key scrolls over many frames and may begin
 * them late, while a scroll the follower made just before the press can still arrive after
 * it and is no person's.
 */
export class ScrollGesture {
  private moment = false;
  private key = false;
  private up = false;
  private started = false;
  private from: KeyPress = { scrollY: 0, endY: 0 };
  private toEnd = false;
  private toTop = false;
  private waitedFrames = 0;
  private quietFrames = 0;
  private scrolledInFrame = false;

  /** Whether a gesture is under way. */
  get active(): boolean {
    return this.moment || this.key;
  }

  /** Whether a scroll key's gesture is under way: the follower then keeps its hands off the page. */
  get keyScrolling(): boolean {
    return this.key;
  }

  /**
   * Whether the last gesture was the End key, with nothing after it: the person asked for
   * the end, which a page that grows while the key's scroll runs has moved further.
   */
  get wentToEnd(): boolean {
    return this.toEnd;
  }

  /**
   * Whether the last gesture was the Home key, with nothing after it: the person asked for
   * the top, from which blocks that took their drawn height above the view while the key's
   * scroll ran may have moved the page.
   */
  get wentToTop(): boolean {
    return this.toTop;
  }

  /** A wheel turn or a touch move. */
  moved(): void {
    this.moment = true;
    this.toEnd = false;
    this.toTop = false;
  }

  /**
   * A scroll key was pressed with the page standing `at`. A key that has no room to move
   * the page its way scrolls nothing, and its gesture lasts only the quiet frames.
   */
  pressed(key: string, at: KeyPress): void {
    this.key = true;
    this.up = scrollsUp(key);
    this.from = at;
    this.started = this.up ? at.scrollY <= 0 : at.scrollY >= at.endY;
    this.toEnd = key === 'End';
    this.toTop = key === 'Home';
    this.waitedFrames = 0;
    this.quietFrames = 0;
    this.scrolledInFrame = false;
  }

  /** The key's press was taken by the page (its default prevented): no scroll will come of it. */
  keyTaken(): void {
    this.key = false;
  }

  /**
   * An element that holds the key's target scrolled: a key still waiting for its scroll moved
   * that element instead, and the window's later scrolls are no longer its.
   */
  elementScrolled(): void {
    if (this.key && !this.started) this.key = false;
  }

  /**
   * The window scrolled to `scrollY`; returns whether a person moved it. A wheel's or
   * touch's moment is used up; a key's scroll begins with the first scroll its way.
   */
  scrolled(scrollY: number): boolean {
    const moment = this.moment;
    this.moment = false;
    if (!this.key) return moment;
    // The follower scrolls the window at once, so a scroll of its own that arrives after the
    // press finds the page where the press found it; any other offset is the key's doing,
    // even one the other way (an End still running carries an ArrowUp down with it).
    if (!this.started && scrollY !== this.from.scrollY) this.started = true;
    if (this.started) this.scrolledInFrame = true;
    return moment || this.started;
  }

  /**
   * Whether a key that scrolls down has taken the page to where its end stood at the press:
   * that is where its scroll lands, however far the page grew meanwhile.
   */
  reachedEndOfPress(scrollY: number, tolerance: number): boolean {
    return this.key && this.started && !this.up && this.from.endY - scrollY < tolerance;
  }

  /** An animation frame came (after the frame's scroll events); returns whether a gesture is still under way. */
  frame(): boolean {
    this.moment = false;
    if (this.key && !this.started) {
      this.waitedFrames += 1;
      if (this.waitedFrames >= KEY_SCROLL_START_FRAMES) this.key = false;
    } else if (this.key) {
      this.quietFrames = this.scrolledInFrame ? 0 : this.quietFrames + 1;
      if (this.quietFrames >= KEY_SCROLL_QUIET_FRAMES) this.key = false;
    }
    this.scrolledInFrame = false;
    return this.active;
  }
}
