/** How long the follower's scrolls are remembered: longer than a busy page takes to be told of an input. */
export const FOLLOW_SCROLLS_KEPT_MS = 10_000;

/**
 * The scrolls the follower made to keep the page's end in view, each with when it was made
 * and how far it moved the page. A person's wheel turn, key or finger reaches the page only once
 * the page's thread is free: on a busy page, after the follower has scrolled the page again,
 * perhaps several times, each scroll taking the text from under the person's eyes; the
 * browser then applies the gesture's scroll where the page stands. The gesture takes back
 * what those scrolls moved, and its scroll lands where the person turned, pressed or swiped.
 */
export class FollowScrolls {
  private scrolls: Array<{ at: number; by: number }> = [];

  /** The follower scrolled the page by `by` pixels at `at`, on the page's clock. */
  made(at: number, by: number): void {
    if (by === 0) return;
    while (this.scrolls.length > 0 && this.scrolls[0]!.at < at - FOLLOW_SCROLLS_KEPT_MS) this.scrolls.shift();
    this.scrolls.push({ at, by });
  }

  /** Forgets the scrolls made so far: another view is shown, and they moved a page no longer in view. */
  forget(): void {
    this.scrolls = [];
  }

  /**
   * How far the follower's scrolls made after `at` (a gesture's time, on the page's clock)
   * moved the page, in pixels; the scrolls are forgotten.
   */
  takenSince(at: number): number {
    const moved = this.scrolls.reduce((sum, scroll) => (scroll.at > at ? sum + scroll.by : sum), 0);
    this.forget();
    return moved;
  }
}
