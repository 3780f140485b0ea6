import { defaultUrlTransform } from 'react-markdown';
import type { Element } from 'hast';

// A Windows path (C:\dir, C:/dir, or C:%5Cdir once the parser has encoded the backslash)
// looks like a URL with a one-letter scheme; local file links need it intact.
export const WINDOWS_PATH = /^[a-z]:(?:[\\/]|%5c)/i;

const SAFE_IMAGE_DATA = /^data:image\/(?:avif|gif|jpeg|png|svg\+xml|webp);base64,[a-z0-9+/]*={0,2}$/i;
const WEB_URL = /^https?:\/\//i;

export function urlTransform(url: string, key: string, node: Readonly<Element>): string {
  if (key === 'href' && WINDOWS_PATH.test(url)) return url;
  if (key === 'src' && node.tagName === 'img') {
    if (SAFE_IMAGE_DATA.test(url)) return url;
    if (!WEB_URL.test(url)) return '';
  }
  return defaultUrlTransform(url);
}
