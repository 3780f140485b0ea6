import type { Definition, Root } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { mathFromMarkdown } from 'mdast-util-math';
import { gfm } from 'micromark-extension-gfm';
import { math } from 'micromark-extension-math';
import type { Construct, Extension, ParseContext, State, TokenizeContext } from 'micromark-util-types';
import type { Processor } from 'unified';

/**
 * What a block of a text must know of the rest of it to parse as it does inside the whole:
 * the link definitions (whose first of each label wins) and the labels of the footnotes.
 */
export type KnownDefinitions = {
  links: readonly Definition[];
  /** The link labels as the parser compares them. */
  linkLabels: readonly string[];
  footnoteLabels: readonly string[];
};

export const NO_DEFINITIONS: KnownDefinitions = { links: [], linkLabels: [], footnoteLabels: [] };

type FootnoteParser = ParseContext & { gfmFootnotes?: string[] };

// The parser decides whether a bracketed label is a reference by looking it up among the
// labels defined so far in the text; a block parsed alone is told those of the whole text
// before its first bracket is read. A construct that never matches is the one way in.
function labelSeeding(labels: () => KnownDefinitions): Extension {
  const seeded = new WeakSet<ParseContext>();
  const seed: Construct = {
    name: 'knownLabels',
    add: 'before',
    tokenize(this: TokenizeContext, _effects, _ok, nok): State {
      const parser: FootnoteParser = this.parser;
      if (!seeded.has(parser)) {
        seeded.add(parser);
        const known = labels();
        for (const label of known.linkLabels) parser.defined.push(label);
        const footnotes = (parser.gfmFootnotes ??= []);
        for (const label of known.footnoteLabels) footnotes.push(label);
      }
      return nok;
    },
  };
  return { text: { 91: seed, 93: seed } };
}

// What the parse running now is told: a parse runs to its end in one call, so the one set of
// extensions below serves every call, however many a streaming message makes a second.
let told: KnownDefinitions = NO_DEFINITIONS;
const SYNTAX = [gfm(), math(), labelSeeding(() => told)];
const TREES = [gfmFromMarkdown(), mathFromMarkdown()];

/** The syntax tree of a text, with what it must know of the text it stands in. */
export function parseMarkdown(text: string, known: KnownDefinitions = NO_DEFINITIONS): Root {
  told = known;
  try {
    return fromMarkdown(text, { extensions: SYNTAX, mdastExtensions: TREES });
  } finally {
    told = NO_DEFINITIONS;
  }
}

/**
 * The renderer's step that parses a block as it stands in its whole text: the labels of
 * the text count as defined, and its definitions come first in the tree, so that a
 * reference finds the same target as in the whole text.
 */
export function knownDefinitionsPlugin(known: KnownDefinitions) {
  return function (this: Processor) {
    const data = this.data() as { micromarkExtensions?: Extension[] };
    (data.micromarkExtensions ??= []).push(labelSeeding(() => known));
    return (tree: Root) => {
      if (known.links.length > 0) tree.children = [...known.links, ...tree.children];
    };
  };
}
