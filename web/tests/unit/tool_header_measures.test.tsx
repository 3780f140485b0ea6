import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolMessage } from '../../src/documents/session_document';
import { ToolCard } from '../../src/tool_cards/tool_card';
import { ToolDetailsContext, type ToolDetails } from '../../src/tool_cards/tool_details_context';
import { toolMessage } from './helpers/messages';
import { TEST_PALETTE } from './helpers/palette';
import { act, cleanup, render } from './helpers/render';

// jsdom lays nothing out: the heights are the test's, and a page's frame is played by hand as
// the browser plays it (animation-frame callbacks, then the resize observers of what changed).
const heights = new Map<Element, number>();
const scrollHeights = new Map<Element, number>();
const layoutReads = { cards: 0 };
const height = (element: Element) => heights.get(element) ?? 0;

class FrameResizeObserver {
  static live = new Set<FrameResizeObserver>();
  private readonly reported = new Map<Element, number>();
  constructor(private readonly callback: ResizeObserverCallback) {}
  observe(element: Element) {
    FrameResizeObserver.live.add(this);
    // A new observation reports the element's first size, unless it is not drawn.
    if (!this.reported.has(element)) this.reported.set(element, 0);
  }
  unobserve(element: Element) {
    this.reported.delete(element);
  }
  disconnect() {
    this.reported.clear();
    FrameResizeObserver.live.delete(this);
  }
  deliver() {
    const entries = [...this.reported]
      .filter(([element, last]) => height(element) !== last)
      .map(([element]) => {
        this.reported.set(element, height(element));
        return { target: element, borderBoxSize: [{ blockSize: height(element), inlineSize: 800 }], contentRect: { height: height(element) } };
      });
    if (entries.length > 0) this.callback(entries as unknown as ResizeObserverEntry[], this as unknown as ResizeObserver);
  }
}

let callbacks: FrameRequestCallback[] = [];
function frame() {
  act(() => {
    for (const callback of callbacks.splice(0)) callback(performance.now());
    for (const observer of [...FrameResizeObserver.live]) observer.deliver();
  });
}
const frames = (count: number) => Array.from({ length: count }, frame);

const counted = (name: 'offsetHeight' | 'scrollHeight', sizes: Map<Element, number>) =>
  function (this: HTMLElement) {
    if (this.classList.contains('tool-card') || this.closest('.tool-card') !== null) layoutReads.cards += 1;
    return name === 'offsetHeight' ? height(this) : (sizes.get(this) ?? height(this));
  };
const originals = {
  offsetHeight: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!,
  scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight')!,
};

beforeAll(() => {
  vi.stubGlobal('ResizeObserver', FrameResizeObserver);
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: counted('offsetHeight', heights) });
  Object.defineProperty(Element.prototype, 'scrollHeight', { configurable: true, get: counted('scrollHeight', scrollHeights) });
});
afterAll(() => {
  vi.unstubAllGlobals();
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', originals.offsetHeight);
  Object.defineProperty(Element.prototype, 'scrollHeight', originals.scrollHeight);
});

// The page around the cards: the two bars and the transcript, the window 800 pixels high.
let tabBar: HTMLElement;
let sessionBar: HTMLElement;
beforeEach(() => {
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => callbacks.push(callback));
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {});
  vi.spyOn(window, 'getComputedStyle').mockImplementation(() => ({ fontSize: '10px' }) as CSSStyleDeclaration);
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
  tabBar = Object.assign(document.createElement('header'), { className: 'tab-bar' });
  sessionBar = Object.assign(document.createElement('section'), { className: 'session-bar' });
  document.body.append(tabBar, sessionBar);
  heights.set(tabBar, 40);
  heights.set(sessionBar, 60);
});
afterEach(() => {
  cleanup();
  frames(2);
  callbacks = [];
  heights.clear();
  scrollHeights.clear();
  layoutReads.cards = 0;
  for (const element of [tabBar, sessionBar]) element.remove();
});

function cardElement(message: ToolMessage, details: ToolDetails) {
  return (
    <ToolDetailsContext.Provider value={details}>
      <ToolCard event={message} cwd="/work/app" isPending={false} decisionPending={false} onDecision={() => {}} scheme={TEST_PALETTE} />
    </ToolDetailsContext.Provider>
  );
}

type Sizes = { card: number; header: number; subject?: number; subjectText?: number };

/** Draws the cards into the transcript with their sizes, and lets the page take two frames. */
function drawCards(messages: ToolMessage[], sizes: Sizes, details: ToolDetails = 'expanded') {
  const rendered = render(<section className="transcript">{messages.map((message) => <div key={message.id}>{cardElement(message, details)}</div>)}</section>);
  const transcript = rendered.container.querySelector('.transcript')!;
  heights.set(transcript, 5_000);
  const cards = [...rendered.container.querySelectorAll<HTMLElement>('.tool-card')];
  for (const card of cards) setSizes(card, sizes);
  frames(2);
  return { ...rendered, cards, transcript };
}

function setSizes(card: HTMLElement, { card: cardHeight, header, subject, subjectText }: Sizes) {
  heights.set(card, cardHeight);
  heights.set(card.querySelector('.tool-header')!, header);
  const subjectElement = card.querySelector('.tool-subject');
  if (subjectElement !== null) {
    heights.set(subjectElement, subject ?? 40);
    scrollHeights.set(subjectElement, subjectText ?? subject ?? 40);
  }
}

const command = (id: string, fields: Partial<ToolMessage> = {}) => toolMessage({ id, command: 'npm test', completed: true, output: 'PASS', ...fields });

describe('a tool header measures its card', () => {
  // The room between the bars is 800 - 40 - 60 = 700 pixels.
  it.each([
    ['an expanded card taller than the room sticks', 'expanded' as const, 701, true],
    ['an expanded card as tall as the room does not', 'expanded' as const, 700, false],
    ['a collapsed card taller than the room does not', 'collapsed' as const, 900, false],
  ])('%s', (_name, details, cardHeight, sticky) => {
    const { cards } = drawCards([command('c1')], { card: cardHeight, header: 31 }, details);
    expect(cards[0]!.hasAttribute('data-sticky')).toBe(sticky);
    expect(cards[0]!.style.getPropertyValue('--tool-header-height')).toBe('31px');
  });

  it.each([
    ['is clipped when its text is taller than 4.2 lines', 43, true],
    ['is not clipped when its text fits them', 42, false],
  ])('a collapsed subject %s', (_name, subjectText, clipped) => {
    const { cards } = drawCards([command('c1', { output: null })], { card: 80, header: 31, subject: 42, subjectText }, 'collapsed');
    const subject = cards[0]!.querySelector('.tool-subject')!;
    expect(subject.hasAttribute('data-clipped')).toBe(clipped);
    expect(cards[0]!.querySelector('.tool-header')!.hasAttribute('data-collapsible')).toBe(clipped);
  });

  it('sticks once the room shrinks below the card, whether the window or a bar took it, and lets go when it grows again', () => {
    const { cards } = drawCards([command('c1'), command('c2')], { card: 650, header: 31 });
    const sticky = () => cards.map((card) => card.hasAttribute('data-sticky'));
    expect(sticky()).toEqual([false, false]);
    heights.set(sessionBar, 200);
    frames(2);
    expect(sticky()).toEqual([true, true]);
    heights.set(sessionBar, 60);
    frames(2);
    expect(sticky()).toEqual([false, false]);
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 600 });
    act(() => window.dispatchEvent(new Event('resize')));
    frames(2);
    expect(sticky()).toEqual([true, true]);
  });

  it('measures a card that comes into a hidden tab once it is shown, and keeps its marks while hidden', () => {
    const { cards } = drawCards([command('c1')], { card: 0, header: 0 });
    expect(cards[0]!.style.getPropertyValue('--tool-header-height')).toBe('');
    setSizes(cards[0]!, { card: 900, header: 33 });
    frames(2);
    expect([cards[0]!.hasAttribute('data-sticky'), cards[0]!.style.getPropertyValue('--tool-header-height')]).toEqual([true, '33px']);
    setSizes(cards[0]!, { card: 0, header: 0 });
    frames(2);
    expect([cards[0]!.hasAttribute('data-sticky'), cards[0]!.style.getPropertyValue('--tool-header-height')]).toEqual([true, '33px']);
  });

  it('finds a session bar that came after the cards were measured', () => {
    sessionBar.remove();
    const { cards } = drawCards([command('c1')], { card: 720, header: 31 });
    expect(cards[0]!.hasAttribute('data-sticky')).toBe(false);
    document.body.append(sessionBar);
    heights.set(cards[0]!, 730);
    frames(2);
    expect(cards[0]!.hasAttribute('data-sticky')).toBe(true);
  });
});

describe('what a frame costs with many cards', () => {
  const many = Array.from({ length: 60 }, (_, index) => command(`c${index}`));

  it('reads no card when the transcript grows around cards that did not change', () => {
    const { transcript } = drawCards(many, { card: 80, header: 31 });
    layoutReads.cards = 0;
    for (let step = 1; step <= 5; step += 1) {
      heights.set(transcript, 5_000 + 100 * step);
      frames(2);
    }
    expect(layoutReads.cards).toBe(0);
  });

  it('reads only the card that changed, and no card when only the room changed', () => {
    const { cards } = drawCards(many, { card: 80, header: 31 });
    layoutReads.cards = 0;
    heights.set(cards[7]!, 90);
    frames(2);
    const oneCard = layoutReads.cards;
    expect(oneCard).toBeGreaterThan(0);
    layoutReads.cards = 0;
    heights.set(cards[7]!, 100);
    heights.set(cards[8]!, 100);
    frames(2);
    expect(layoutReads.cards).toBe(2 * oneCard);
    layoutReads.cards = 0;
    heights.set(sessionBar, 300);
    frames(2);
    expect(layoutReads.cards).toBe(0);
  });

  it('looks the bars up as often for a frame in which every card changed as for one in which one did', () => {
    const lookups = vi.spyOn(document, 'querySelector');
    const { cards } = drawCards(many, { card: 80, header: 31 });
    const barLookups = () => lookups.mock.calls.filter(([selector]) => selector === '.tab-bar' || selector === '.session-bar').length;
    lookups.mockClear();
    heights.set(cards[0]!, 90);
    frames(2);
    const forOne = barLookups();
    lookups.mockClear();
    for (const card of cards) heights.set(card, 95);
    frames(2);
    expect(barLookups()).toBe(forOne);
  });
});
