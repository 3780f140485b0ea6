import { useEffect, useState } from 'react';
import { scanMarkdown, type MarkdownScan } from './markdown_blocks';

/**
 * The blocks of a text, read as far as one task allows when the text arrives or grows; the
 * rest is read in later tasks, each as long, so that a long text never freezes the page.
 */
export function useMarkdownScan(text: string): MarkdownScan {
  const [kept, setKept] = useState(() => scanMarkdown(text));
  let scan = kept;
  if (scan.text !== text) {
    scan = scanMarkdown(text, kept);
    setKept(scan);
  }
  useEffect(() => {
    if (scan.complete) return undefined;
    const timer = setTimeout(() => setKept((current) => (current === scan ? scanMarkdown(scan.text, scan) : current)), 0);
    return () => clearTimeout(timer);
  }, [scan]);
  return scan;
}
