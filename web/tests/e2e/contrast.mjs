// Contrast of text as the browser draws it, from computed styles (WCAG 2 relative
// luminance). Runs inside the page: the functions are passed to page.evaluate.

/**
 * In the page: the colour of an element's text and the colour behind it, both as
 * [r, g, b] in 0..255, after transparency and the opacity of the element and its
 * ancestors. Given `{ selector, all: true }`, the colours of every element that the
 * selector matches, in document order.
 */
export function drawnColours(query) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  // The canvas resolves any CSS colour syntax (rgb(), color(srgb ...), names) to bytes.
  const parse = (text) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = '#000';
    context.fillStyle = text;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return { rgb: [r, g, b], alpha: a / 255 };
  };
  const over = (top, alpha, bottom) => top.map((channel, i) => channel * alpha + bottom[i] * (1 - alpha));

  const colours = (element) => {
    // The backdrop: the nearest ancestors' backgrounds, composed from the page upwards.
    const chain = [];
    for (let node = element; node; node = node.parentElement) chain.push(node);
    let background = [255, 255, 255];
    for (const node of chain.reverse()) {
      const { rgb, alpha } = parse(getComputedStyle(node).backgroundColor);
      if (alpha > 0) background = over(rgb, alpha, background);
    }
    let opacity = 1;
    for (let node = element; node; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    const text = parse(getComputedStyle(element).color);
    return { text: over(text.rgb, text.alpha * opacity, background), background };
  };

  const selector = typeof query === 'string' ? query : query.selector;
  if (typeof query !== 'string' && query.all) return [...document.querySelectorAll(selector)].map(colours);
  const element = document.querySelector(selector);
  if (!element) throw new Error(`no element ${selector}`);
  return colours(element);
}

function luminance([r, g, b]) {
  const linear = (channel) => {
    const c = channel / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrastRatio(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

/** WCAG AA for normal text. */
export const AA_NORMAL_TEXT = 4.5;
