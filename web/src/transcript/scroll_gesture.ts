/**
 * Frames without a scroll event after which a scroll key's or wheel turn's gesture counts as
 * over, once its scroll has begun: the browser moves the page every frame until it stands.
 * (The browser's scroll-end event is no help: one of a scroll that came before the gesture,
 * the follower's own, can arrive after it.)
 */
export const SCROLL_QUIET_FRAMES = 6;

/**
 * Frames a gesture waits for its scroll to begin. The browser may start an animated key
 * scroll some frames after the press, and a slow frame may take a wheel turn's scroll to the
 * next one; meanwhile the page must be left alone. A gesture whose scroll never comes (a key
 * taken by a control that moves no page) gives the page back to the follower after these frames.
 */
export const SCROLL_START_FRAMES = 60;

const UPWARD_KEYS = new Set(['ArrowUp', 'PageUp', 'Home']);

/** Whether a scroll key moves the page towards its top. */
export function scrollsUp(key: string): boolean {
  return UPWARD_KEYS.has(key);
}

/** Where the page stood when a gesture began: its offset, and the offset of its end. */
export type GestureStart = { scrollY: number; endY: number };

/**
 * Whether a person is moving the page, as the scroll follower asks on each scroll event.
 * A touch counts for the frame it happens in: the scroll it causes comes within that frame.
 * A scroll key or a wheel turn counts from the first scroll that moves the page (for a wheel
 * turn, also the scroll of its own frame) until that scroll settles: the browser animates them over many frames and may begin them late (a key
 * scroll some frames after the press, a wheel turn's scroll in the frame after the turn when
 * frames are slow), while a scroll the follower made just before the gesture can still
 * arrive after it and is no person's.
 */
export class ScrollGesture {
  private moment = false;
  private lasting = false;
  private up = false;
  private started = false;
  private from: GestureStart = { scrollY: 0, endY: 0 };
  private toEnd = false;
  private toTop = false;
  private find = false;
  private waitedFrames = 0;
  private quietFrames = 0;
  private scrolledInFrame = false;

  /** Whether a gesture is under way. */
  get active(): boolean {
    return this.moment || this.lasting;
  }

  /**
   * Whether a key's or wheel's gesture is under way, its scroll still to come or running: the
   * follower then keeps its hands off the page.
   */
  get scrolling(): boolean {
    return this.lasting;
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

  /**
   * Whether the browser's find is taking the page to what it found: until its scroll has come
   * and stood, the page standing at its end (where it stood when the find began) does not
   * make it follow the tail again.
   */
  get finding(): boolean {
    return this.lasting && this.find;
  }

  /** A touch move. */
  moved(): void {
    this.moment = true;
    this.toEnd = false;
    this.toTop = false;
  }

  /**
   * A scroll key was pressed with the page standing `at`. A key that has no room to move
   * the page its way scrolls nothing, and its gesture lasts only the quiet frames.
   */
  pressed(key: string, at: GestureStart): void {
    this.begin(scrollsUp(key), at);
    this.toEnd = key === 'End';
    this.toTop = key === 'Home';
  }

  /**
   * The wheel turned by `deltaY` (up when negative) with the page standing `at`. Its scroll
   * may come in the turn's own frame, the browser having moved the page already when the
   * turn is told (so `at` is where the scroll took it), or in a later frame.
   */
  wheeled(deltaY: number, at: GestureStart): void {
    this.begin(deltaY < 0, at);
    this.moment = true;
    this.toEnd = false;
    this.toTop = false;
  }

  /**
   * The browser's find revealed text hidden until found (`beforematch`), with the page
   * standing `at`. It scrolls to what it found in a later frame, once the text is drawn; a
   * drawing not ready yet stands anew for it, and it reveals again, as often as that takes.
   */
  found(at: GestureStart): void {
    this.begin(true, at);
    this.started = false;
    this.find = true;
    this.toEnd = false;
    this.toTop = false;
  }

  private begin(up: boolean, at: GestureStart): void {
    this.find = false;
    this.lasting = true;
    this.up = up;
    this.from = at;
    this.started = up ? at.scrollY <= 0 : at.scrollY >= at.endY;
    this.waitedFrames = 0;
    this.quietFrames = 0;
    this.scrolledInFrame = false;
  }

  /** The gesture's event was taken by the page (its default prevented): no scroll will come of it. */
  taken(): void {
    this.lasting = false;
  }

  /**
   * An element that holds the gesture's target scrolled: a gesture still waiting for its
   * scroll moved that element instead, and the window's later scrolls are no longer its.
   */
  elementScrolled(): void {
    if (this.lasting && !this.started) this.lasting = false;
  }

  /**
   * The window scrolled to `scrollY`; returns whether a person moved it. A touch's or wheel
   * turn's moment is used up; a key's or wheel's scroll begins with the first scroll that
   * moves the page, or with a scroll in the wheel turn's own frame.
   */
  scrolled(scrollY: number): boolean {
    const moment = this.moment;
    this.moment = false;
    if (!this.lasting) return moment;
    // The follower scrolls the window at once, so a scroll of its own that arrives after the
    // gesture finds the page where the gesture found it; any other offset is the gesture's
    // doing, even one the other way (an End still running carries an ArrowUp down with it).
    if (!this.started && (moment || scrollY !== this.from.scrollY)) this.started = true;
    if (this.started) this.scrolledInFrame = true;
    return moment || this.started;
  }

  /**
   * Whether a gesture that scrolls down has taken the page to where its end stood when it
   * began: that is where its scroll lands, however far the page grew meanwhile.
   */
  reachedEndOfPress(scrollY: number, tolerance: number): boolean {
    return this.lasting && this.started && !this.up && this.from.endY - scrollY < tolerance;
  }

  /** An animation frame came (after the frame's scroll events); returns whether a gesture is still under way. */
  frame(): boolean {
    this.moment = false;
    if (this.lasting && !this.started) {
      this.waitedFrames += 1;
      if (this.waitedFrames >= SCROLL_START_FRAMES) this.lasting = false;
    } else if (this.lasting) {
      this.quietFrames = this.scrolledInFrame ? 0 : this.quietFrames + 1;
      if (this.quietFrames >= SCROLL_QUIET_FRAMES) this.lasting = false;
    }
    this.scrolledInFrame = false;
    return this.active;
  }
}
