// The measuring of every tool header on the page, shared: one resize observer watches the
// headers, cards and subjects of all cards and the two bars, and one run in the next animation
// frame measures the headers whose own elements changed. Only a change of the room the window
// leaves between the bars (a resize, a bar growing) decides every card's stickiness again, and
// that from the heights the observer last reported, without laying out cards far from the view.
// A frame in which an answer grows costs nothing here, however many cards the page holds.

/** The subject's clipping height, in times its font size. */
export const SUBJECT_LINES_EM = 4.2;

export type HeaderParts = {
  header: HTMLElement;
  card: HTMLElement;
  subject: HTMLElement | null;
  /** Told whether the subject's text is taller than its clipping height. */
  onOverflow: (overflows: boolean) => void;
};

type Watched = HeaderParts & {
  /** Border-box heights as the observer last reported them; NaN before its first report. */
  cardHeight: number;
  headerHeight: number;
  /** What was last written on the card. */
  headerHeightValue: string;
};

const watched = new Set<Watched>();
const owners = new Map<Element, Watched>();
const changed = new Set<Watched>();
// The bars as the last run found them, and the room they left.
let tabBar: HTMLElement | null = null;
let sessionBar: HTMLElement | null = null;
let lastRoom = Number.NaN;
let roomChanged = false;
let frame = 0;
let observer: ResizeObserver | null | undefined;

function sharedObserver(): ResizeObserver | null {
  if (observer === undefined) observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(resized);
  return observer;
}

function borderHeight(entry: ResizeObserverEntry): number {
  return entry.borderBoxSize?.[0]?.blockSize ?? (entry.target as HTMLElement).offsetHeight;
}

function resized(entries: ResizeObserverEntry[]) {
  for (const entry of entries) {
    if (entry.target === tabBar || entry.target === sessionBar) {
      roomChanged = true;
      continue;
    }
    const owner = owners.get(entry.target);
    if (owner === undefined) continue;
    if (entry.target === owner.card) owner.cardHeight = borderHeight(entry);
    else if (entry.target === owner.header) owner.headerHeight = borderHeight(entry);
    changed.add(owner);
  }
  schedule();
}

function roomResized() {
  roomChanged = true;
  schedule();
}

function schedule() {
  if (frame === 0 && (changed.size > 0 || roomChanged)) frame = requestAnimationFrame(run);
}

// The bars come and go (the session bar with its tab): each run looks them up again and
// watches the ones it found.
function findBars() {
  const tab = document.querySelector<HTMLElement>('.tab-bar');
  const session = document.querySelector<HTMLElement>('.session-bar');
  const shared = sharedObserver();
  for (const [before, now] of [[tabBar, tab], [sessionBar, session]] as const) {
    if (before === now) continue;
    if (before !== null) shared?.unobserve(before);
    if (now !== null) shared?.observe(now, { box: 'border-box' });
  }
  tabBar = tab;
  sessionBar = session;
}

function run() {
  frame = 0;
  findBars();
  const viewport = window.visualViewport?.height ?? window.innerHeight;
  const room = viewport - (tabBar?.offsetHeight ?? 0) - (sessionBar?.offsetHeight ?? 0);
  const everyCard = roomChanged && room !== lastRoom;
  roomChanged = false;
  lastRoom = room;
  const due = [...(everyCard ? watched : changed)];
  const ownChange = new Set(changed);
  changed.clear();

  // Every layout read comes before any write, so the page is laid out once for the run.
  const overflows = due.map((parts) => {
    // A header watched before the observer first reported it is read at once.
    if (Number.isNaN(parts.cardHeight)) parts.cardHeight = parts.card.offsetHeight;
    if (Number.isNaN(parts.headerHeight)) parts.headerHeight = parts.header.offsetHeight;
    // Only a header whose own elements changed reads its subject again.
    const text = parts.subject;
    if (text === null || parts.cardHeight === 0 || !ownChange.has(parts)) return null;
    const fontSize = parseFloat(getComputedStyle(text).fontSize) || 0;
    return text.scrollHeight > SUBJECT_LINES_EM * fontSize + 0.5;
  });
  due.forEach((parts, index) => {
    // A card not drawn (its tab hidden) keeps what it had until it is drawn again.
    if (parts.cardHeight === 0) return;
    const expanded = parts.header.getAttribute('aria-expanded') !== 'false';
    parts.card.toggleAttribute('data-sticky', expanded && parts.cardHeight > room);
    const headerHeight = `${parts.headerHeight}px`;
    if (headerHeight !== parts.headerHeightValue) {
      parts.card.style.setProperty('--tool-header-height', headerHeight);
      parts.headerHeightValue = headerHeight;
    }
    const overflow = overflows[index];
    if (overflow !== null && overflow !== undefined) parts.onOverflow(overflow);
  });
}

function observe(parts: Watched, on: boolean) {
  const shared = sharedObserver();
  for (const element of [parts.header, parts.card, parts.subject]) {
    if (element === null) continue;
    if (on) {
      owners.set(element, parts);
      shared?.observe(element, { box: 'border-box' });
    } else {
      owners.delete(element);
      shared?.unobserve(element);
    }
  }
}

/**
 * Measures the header from the next animation frame on, and again whenever its header, card
 * or subject changes size or the room between the bars changes. Returns the function that
 * stops it. Watch it again when its subject element comes or goes, or its text changes.
 */
export function watchHeader(parts: HeaderParts): () => void {
  const entry: Watched = { ...parts, cardHeight: Number.NaN, headerHeight: Number.NaN, headerHeightValue: parts.card.style.getPropertyValue('--tool-header-height') };
  if (watched.size === 0) {
    window.addEventListener('resize', roomResized);
    window.visualViewport?.addEventListener('resize', roomResized);
  }
  watched.add(entry);
  observe(entry, true);
  changed.add(entry);
  schedule();
  return () => {
    observe(entry, false);
    watched.delete(entry);
    changed.delete(entry);
    if (watched.size > 0) return;
    window.removeEventListener('resize', roomResized);
    window.visualViewport?.removeEventListener('resize', roomResized);
    cancelAnimationFrame(frame);
    frame = 0;
    for (const bar of [tabBar, sessionBar]) if (bar !== null) sharedObserver()?.unobserve(bar);
    tabBar = null;
    sessionBar = null;
    lastRoom = Number.NaN;
    roomChanged = false;
  };
}
