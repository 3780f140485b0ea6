import { useEffect, useState } from 'react';
import { scanMarkdown, type MarkdownScan } from './markdown_blocks';

/**
 * The blocks of a text, read as far as one task allows when the text arrives or grows; the
 * rest is read in later tasks, each as long, so that a long text never freezes the page.
 * `grownFrom`, when given, is a text that `text` is known to start with: the scan of that
 * text goes on without comparing the two.
 */
export function useMarkdownScan(text: string, grownFrom?: string): MarkdownScan {
  const [kept, setKept] = useState(() => scanMarkdown(text));
  let scan = kept;
  if (scan.text !== text) {
    // The scan kept is of the text drawn last, the very string the caller had then.
    scan = scanMarkdown(text, kept, { grown: grownFrom !== undefined && kept.text.length === grownFrom.length && kept.text === grownFrom });
    setKept(scan);
  }
  useEffect(() => {
    if (scan.complete) return undefined;
    const timer = setTimeout(() => setKept((current) => (current === scan ? scanMarkdown(scan.text, scan, { grown: true }) : current)), 0);
    return () => clearTimeout(timer);
  }, [scan]);
  return scan;
}
