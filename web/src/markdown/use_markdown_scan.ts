import { useEffect, useRef, useState } from 'react';
import { asideRequest, goOnFromAside, goOnPastUnread, SCAN_SLICE, scanMarkdown, type MarkdownScan, type ScanStep } from './markdown_blocks';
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
 * Characters read in one task of a text that grew. What was drawn of it stays while the
 * rest is read, so its reading goes in smaller steps than a first reading, which has
 * nothing to show until it is done.
 */
const GROWTH_SLICE = SCAN_SLICE / 2;

/**
 * Characters read in one task past which a scan that reaches the text's end is drawn in the
 * next task, not in the one that read it: reading a long growth and drawing it are each
 * about as much work as a task should hold, and together they would be twice that.
 */
const DRAWN_APART = GROWTH_SLICE / 2;

// How far `scan` read on from `previous`, at most: an unfinished scan goes on where it
// stopped, one of a text that grew from a complete one reads again only its last blocks,
// and a text that changed otherwise is counted as read from its start.
function readNow(previous: MarkdownScan, scan: MarkdownScan, grown: boolean): number {
  const same = scan.text === previous.text;
  const from = !grown && !same ? 0 : previous.complete ? previous.text.length : previous.next;
  return Math.max(0, scan.next - from);
}

// The scans after `scan` was read on from `previous`: one that reached the end after a long
// read is kept as the latest but not yet drawn (see `DRAWN_APART`).
function readOn(previous: MarkdownScan, scan: MarkdownScan, grown: boolean, before: MarkdownScan | null): Scans {
  return scan.complete && readNow(previous, scan, grown) > DRAWN_APART ? { latest: scan, complete: before } : scans(scan, before);
}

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
    const grown = known ? before.grown : text.startsWith(last);
    current = readOn(kept.latest, scanMarkdown(text, kept.latest, { budget: GROWTH_SLICE, grown, same: known ? before.same : 0 }), grown, kept.complete);
    setKept(current);
  }
  const { latest, complete } = current;
  // One worker's read at a time: a text that grows meanwhile is read on from its result.
  const reading = useRef(false);
  useEffect(() => {
    if (latest.complete) {
      if (complete === latest) return undefined;
      // Read to its end in this task after a long read: drawn in the next, or, should the
      // text have grown meanwhile, drawn as far as it was read.
      const held = complete;
      const timer = setTimeout(() => setKept((now) => (now.latest === latest ? scans(latest, null) : now.complete === held ? { ...now, complete: latest } : now)), 0);
      return () => clearTimeout(timer);
    }
    if (latest.aside) {
      if (reading.current) return undefined;
      reading.current = true;
      const { base, text: from, step } = asideRequest(latest);
      // What the worker read, or, when it failed or took too long, the block it was sent
      // drawn as its text: the scan goes on either way.
      const readOn = (merged: MarkdownScan) => {
        reading.current = false;
        setKept((now) => {
          if (now.latest === latest) return scans(merged, now.complete);
          // A text that grew from the one read goes on from the read; one that changed otherwise has no use of it.
          if (now.latest.lineage !== latest.lineage) return now;
          return scans(scanMarkdown(now.latest.text, merged, { grown: true }), merged.complete ? merged : now.complete);
        });
      };
      void markdownAside({ kind: 'scan', text: from, step }).then(
        (read: ScanStep) => readOn(goOnFromAside(latest, base, read)),
        () => readOn(goOnPastUnread(latest)),
      );
      return undefined;
    }
    // Read in the timer's own task: in the function given to the state, it would be read
    // when the message is next drawn, maybe in a frame's drawing that reads a slice itself.
    const timer = setTimeout(() => {
      const scan = scanMarkdown(latest.text, latest, { budget: GROWTH_SLICE, grown: true });
      setKept((now) => (now.latest === latest ? readOn(latest, scan, true, now.complete) : now));
    }, 0);
    return () => clearTimeout(timer);
  }, [latest, complete]);
  return current;
}
