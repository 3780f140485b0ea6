/**
 * Frames without a scroll event after which a scroll key's gesture counts as over. A key
 * that scrolls starts its scroll within a frame or two and moves the page every frame
 * until it stands; a key that scrolls nothing (at the top already) ends the gesture so.
 * (The browser's scroll-end event is no help: one of a scroll that came before the key,
 * the follower's own, can arrive after the key's press.)
 */
export const KEY_SCROLL_QUIET_FRAMES = 6;

/**
 * Whether a person is moving the page, as the scroll follower asks on each scroll event.
 * A turn of the wheel or a touch counts for the frame it happens in: the scroll it causes
 * comes within that frame. A scroll key counts until the scroll it causes settles: the
 * browser animates Home, End and the page keys over many frames, and a gesture that ended
 * after one frame would take that scroll for the page's own.
 */
export class ScrollGesture {
  private moment = false;
  private key = false;
  private toEnd = false;
  private toTop = false;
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

  /** A scroll key was pressed. */
  pressed(key: string): void {
    this.key = true;
    this.toEnd = key === 'End';
    this.toTop = key === 'Home';
    this.quietFrames = 0;
    this.scrolledInFrame = false;
  }

  /** A scroll event was handled: a wheel's or touch's moment is used up, a key's scroll goes on. */
  scrolled(): void {
    this.moment = false;
    this.scrolledInFrame = true;
  }

  /** An animation frame came (after the frame's scroll events); returns whether a gesture is still under way. */
  frame(): boolean {
    this.moment = false;
    if (this.key) {
      this.quietFrames = this.scrolledInFrame ? 0 : this.quietFrames + 1;
      if (this.quietFrames >= KEY_SCROLL_QUIET_FRAMES) this.key = false;
    }
    this.scrolledInFrame = false;
    return this.active;
  }
}
