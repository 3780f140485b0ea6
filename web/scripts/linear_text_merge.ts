import type { Plugin } from 'vite';

// The Markdown parser joins the runs of neighbouring `data` events of each inline text
// by taking each run's tail out of the event list with `splice`, which moves every event
// after it: one paragraph of n lines costs n² moves (a 400 KB paragraph some 4 s of
// the 5 its parse takes). The same join done in one pass that moves each event once:
// the events it leaves and their tokens are those the parser's own join leaves.
const MERGE_LOOP = /( *)while \(\+\+index <= events\.length\) \{[\s\S]*?events\.splice\(enter \+ 2, index - enter - 2\);?[\s\S]*?enter = undefined;?\s*\}\s*\}\n/;

const LINEAR_MERGE = (indent: string) =>
  [
    'let write = 0;',
    'let run = -1;',
    'for (let read = 0; read < events.length; read++) {',
    '  const event = events[read];',
    "  if (event[1].type === 'data') {",
    '    if (run === -1) run = write;',
    '    if (write - run < 2) events[write++] = event;',
    '    else events[run][1].end = event[1].end;',
    '  } else {',
    '    run = -1;',
    '    events[write++] = event;',
    '  }',
    '}',
    'events.length = write;',
  ]
    .map((line) => `${indent}${line}\n`)
    .join('');

const TEXT_INITIALIZER = /[\\/]micromark[\\/](?:dev[\\/])?lib[\\/]initialize[\\/]text\.js$/;

/** The parser's text initializer with its join of `data` events made linear. */
export function linearTextMerge(code: string): string {
  const match = MERGE_LOOP.exec(code);
  // A parser whose join reads otherwise is left alone only knowingly: this fails the build.
  if (match === null) throw new Error('the Markdown parser joins its data events in a way not known here; look at scripts/linear_text_merge.ts');
  return code.replace(MERGE_LOOP, LINEAR_MERGE(match[1]!));
}

export function linearTextMergePlugin(): Plugin {
  return {
    name: 'tidewharf-linear-text-merge',
    enforce: 'pre',
    transform(code, id) {
      if (!TEXT_INITIALIZER.test(id.split('?')[0]!)) return null;
      return { code: linearTextMerge(code), map: null };
    },
  };
}
