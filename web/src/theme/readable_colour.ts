/** A colour as its three sRGB channels, each 0 to 255. */
export type Rgb = readonly [number, number, number];

/** The least contrast of text with its background (WCAG 2, normal text). */
export const READABLE_CONTRAST = 4.5;

export function parseHex(hex: string): Rgb {
  return [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)) as unknown as Rgb;
}

export function toHex(colour: Rgb): string {
  return `#${colour.map((channel) => Math.round(channel).toString(16).padStart(2, '0')).join('')}`;
}

/** `share` of `top` over `bottom`, as CSS mixes colours in sRGB and as a translucent colour is drawn. */
export function mix(top: Rgb, share: number, bottom: Rgb): Rgb {
  return top.map((channel, index) => channel * share + bottom[index]! * (1 - share)) as unknown as Rgb;
}

function luminance(colour: Rgb): number {
  const [r, g, b] = colour.map((channel) => {
    const c = channel / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }) as unknown as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];

/**
 * How far above READABLE_CONTRAST a colour is chosen: the browser mixes the backgrounds
 * in whole channels, which moves a contrast by up to a few hundredths.
 */
const ROUNDING_MARGIN = 0.1;

const rounded = (colour: Rgb) => colour.map(Math.round) as unknown as Rgb;
const worstContrast = (colour: Rgb, backgrounds: readonly Rgb[]) =>
  Math.min(...backgrounds.map((background) => contrastRatio(rounded(colour), background)));

/** Whether text of the colour keeps READABLE_CONTRAST on every background. */
export function isReadable(colour: Rgb, backgrounds: readonly Rgb[]): boolean {
  return worstContrast(colour, backgrounds) >= READABLE_CONTRAST + ROUNDING_MARGIN;
}

/** Whether any text can be read on every background: white or black. */
export function anyReadable(backgrounds: readonly Rgb[]): boolean {
  return isReadable(WHITE, backgrounds) || isReadable(BLACK, backgrounds);
}

/**
 * The colour itself when it keeps READABLE_CONTRAST on every background, else the
 * least mixture of it with white or with black (whichever needs less) that does,
 * rounded to whole channels; when neither does, the extreme that comes nearest.
 */
export function readableOn(colour: Rgb, backgrounds: readonly Rgb[]): Rgb {
  const worst = (candidate: Rgb) => worstContrast(candidate, backgrounds);
  const readable = (candidate: Rgb) => isReadable(candidate, backgrounds);
  if (readable(colour)) return rounded(colour);
  const towards = [WHITE, BLACK].filter((extreme) => readable(extreme));
  if (towards.length === 0) return worst(WHITE) >= worst(BLACK) ? WHITE : BLACK;
  // Past the share where a mixture becomes readable it only moves further from every
  // background, so the least readable share towards an extreme is found by halving.
  const least = (extreme: Rgb) => {
    let [low, high] = [0, 1];
    for (let step = 0; step < 16; step += 1) {
      const share = (low + high) / 2;
      if (readable(mix(extreme, share, colour))) high = share;
      else low = share;
    }
    return { share: high, colour: rounded(mix(extreme, high, colour)) };
  };
  return towards.map(least).reduce((best, next) => (next.share < best.share ? next : best)).colour;
}
