import { useEffect, useRef, useState } from 'react';
import { asideRequest, goOnFromAside, scanMarkdown, type MarkdownScan, type ScanStep } from './markdown_blocks';
import { markdownAside } from './markdown_aside';

/** What a text that was scanned before is known to share with the one scanned now. */
export type ScanBefore = {
  /** The text scanned before. */
  text: string;
  /** Whether the text scanned now starts with it. */
  grown: boolean;
  /** How many characters the two share from their start, at least. */
  same: number;
};

type Scans = {
  /** The scan of the latest text, read as far as it has got. */
  latest: MarkdownScan;
  /** The last scan read to its end: of the latest text, or of one before it. */
  complete: MarkdownScan | null;
};

const scans = (latest: MarkdownScan, before: MarkdownScan | null): Scans => ({ latest, complete: latest.complete ? latest : before });

/**
 * The blocks of a text, read as far as one task allows when the text arrives or grows; the
 * rest is read in later tasks, each as long, and a block too long to parse on the page in a
 * worker, so that a long text never freezes the page. Besides the latest scan it gives the
 * last one read to its end, which the page draws until the latest is read too: what was
 * drawn stays while the rest is read. `before`, when given, tells what the text has in
 * common with the one scanned last, so that the two need not be compared.
 */
export function useMarkdownScan(text: string, before?: ScanBefore): Scans {
  const [kept, setKept] = useState(() => scans(scanMarkdown(text), null));
  let current = kept;
  if (current.latest.text !== text) {
    const last = kept.latest.text;
    // What is known holds only of the text scanned last, the very string the caller had then.
    const known = before !== undefined && last.length === before.text.length && last === before.text;
    current = scans(scanMarkdown(text, kept.latest, known ? { grown: before.grown, same: before.same } : {}), kept.complete);
    setKept(current);
  }
  const { latest } = current;
  // One worker's read at a time: a text that grows meanwhile is read on from its result.
  const reading = useRef(false);
  useEffect(() => {
    if (latest.complete) return undefined;
    if (latest.aside) {
      if (reading.current) return undefined;
      reading.current = true;
      const { base, text: from, step } = asideRequest(latest);
      const readOn = (read: ScanStep) => {
        reading.current = false;
        const merged = goOnFromAside(latest, base, read);
        setKept((now) => {
          if (now.latest === latest) return scans(merged, now.complete);
          // A text that grew from the one read goes on from the read; one that changed otherwise has no use of it.
          if (now.latest.lineage !== latest.lineage) return now;
          return scans(scanMarkdown(now.latest.text, merged, { grown: true }), merged.complete ? merged : now.complete);
        });
      };
      void markdownAside({ kind: 'scan', text: from, step }).then(readOn, () => {
        reading.current = false;
      });
      return undefined;
    }
    const timer = setTimeout(() => setKept((now) => (now.latest === latest ? scans(scanMarkdown(latest.text, latest, { grown: true }), now.complete) : now)), 0);
    return () => clearTimeout(timer);
  }, [latest]);
  return current;
}
