import 'katex/dist/katex.min.css';
import './markdown.css';
import type { Element, ElementContent } from 'hast';
import type { Root as HastRoot } from 'hast';
import type { Root } from 'mdast';
import { Fragment, memo, useEffect, useMemo, useRef, useState, type ComponentProps, type CSSProperties, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import { MARKDOWN_AT_ONCE, MARKDOWN_BLOCK, MARKDOWN_DEPTH, MARKDOWN_LONGEST, MARKDOWN_PIECE, PREPARED_AT_ONCE } from '../controls/drawing_limits';
import { FarText } from '../controls/far_text';
import { LongText } from '../controls/long_text';
import { useNearView } from '../controls/near_view';
import { estimatedLines } from '../controls/text_pieces';
import type { Palette } from '../theme/palette';
import { imagesByName } from './attachment_images_plugin';
import { CodeBlock } from './code_block';
import type { KnownDefinitions } from './known_definitions';
import { languageAlias } from './language_alias';
import { markdownAside } from './markdown_aside';
import { isParted, NESTED_TOO_DEEP, PARSE_FAILED, parsedFrom, partSource, type MarkdownBlock as Block, type MarkdownScan } from './markdown_blocks';
import { EMPTY_CONTEXT, markdownContext, type MarkdownContext, type ParsedAside } from './markdown_context';
import { MarkdownImage } from './markdown_image';
import { MarkdownLink } from './markdown_link';
import { blockSteps, LOOSE_ITEMS, QUOTED_BLOCKS, TABLE_HEAD, TABLE_ROWS, TIGHT_ITEMS, type BlockPlace, type PartShape } from './markdown_pipeline';
import { drawTree, finishingPlugins } from './markdown_tree';
import { deepStretch } from './nesting_depth';
import type { Image } from '../documents/session_document';
import { grewFrom, type TextGrowth, type TextPlace } from '../documents/text_growth';
import { streamedPreparation, type StreamedPreparation } from './streamed_preparation';
import { urlTransform } from './url_transform';
import { useMarkdownScan, type ScanBefore } from './use_markdown_scan';

const LIST_ITEM_NUMBER = /^[ \t]*(\d+)[.)][ \t]/;
const LANGUAGE_CLASS = /^language-([A-Za-z0-9_-]+)$/;

function textOf(node: ElementContent): string {
  if (node.type === 'text') return node.value;
  return node.type === 'element' ? node.children.map(textOf).join('') : '';
}

function codeLanguage(code: Element): string {
  const classes = code.properties.className;
  for (const name of Array.isArray(classes) ? classes : []) {
    const match = LANGUAGE_CLASS.exec(String(name));
    if (match) return match[1]!;
  }
  return 'text';
}

// The number written in the source, so that "1. 1. 1." stays 1, 1, 1 and "3. 7." stays 3, 7.
function writtenNumber(lines: readonly string[], node: Element | undefined): number | undefined {
  const line = node?.position?.start.line;
  const match = line === undefined ? null : LIST_ITEM_NUMBER.exec(lines[line - 1] ?? '');
  return match ? Number(match[1]) : undefined;
}

// The element overrides stay the same functions while text streams in: new ones would be new
// component types, and React would rebuild every code block of the message on each append.
function makeComponents(lines: { current: readonly string[] }, scheme: Palette): Components {
  return {
    a: ({ href, title, children }) => (
      <MarkdownLink href={href} title={title}>
        {children}
      </MarkdownLink>
    ),
    img: ({ alt, src }) => <MarkdownImage alt={alt ?? ''} src={typeof src === 'string' ? src : ''} />,
    li: ({ node, children, ...rest }: ComponentProps<'li'> & { node?: Element }) => (
      <li {...rest} value={writtenNumber(lines.current, node) ?? rest.value}>
        {children}
      </li>
    ),
    pre: ({ node, children, ...rest }: ComponentProps<'pre'> & { node?: Element }) => {
      const code = node?.children[0];
      if (code?.type !== 'element' || code.tagName !== 'code') return <pre {...rest}>{children}</pre>;
      return (
        <CodeBlock language={languageAlias(codeLanguage(code))} scheme={scheme}>
          {textOf(code).replace(/\n$/, '')}
        </CodeBlock>
      );
    },
  };
}

type MarkdownBlockProps = {
  text: string;
  images: readonly Image[] | undefined;
  scheme: Palette;
  /** For a block of a longer text: where it stands in it. Without it the text is a whole. */
  place?: BlockPlace;
  /** For a part of a long list or table: what of it is drawn. */
  shape?: PartShape;
};

// The element overrides of a block, made again only for another palette; the lines are
// those of the text drawn, read when an item's number is looked up.
function useComponents(text: string, scheme: Palette): Components {
  const lines = useRef<readonly string[]>([]);
  lines.current = text.split('\n');
  return useMemo(() => makeComponents(lines, scheme), [scheme]);
}

/**
 * A text parsed and drawn, again only when its inputs change: a whole message, or a block
 * of one, drawn as it is drawn inside the whole text.
 */
export const MarkdownBlock = memo(function MarkdownBlock({ text, images, scheme, place, shape }: MarkdownBlockProps) {
  const components = useComponents(text, scheme);
  const steps = useMemo(() => blockSteps(place, shape), [place, shape]);
  const rehypePlugins = useMemo(() => [...steps.shapePlugins, ...finishingPlugins(images, place === undefined)], [steps, images, place]);
  return (
    <ReactMarkdown
      remarkPlugins={steps.remarkPlugins}
      remarkRehypeOptions={steps.remarkRehypeOptions}
      rehypePlugins={rehypePlugins}
      components={components}
      urlTransform={urlTransform}
    >
      {text}
    </ReactMarkdown>
  );
});

type TreeRequest = { text: string; place: BlockPlace | undefined; shape: PartShape | undefined };

/**
 * A block too long to parse on the page's thread: parsed in a worker and drawn from the tree
 * it makes, as `MarkdownBlock` draws the same text. Until the first tree comes it holds the
 * room the block takes, and its text for the browser's search; a block that changes keeps
 * its drawing until the next tree comes. A block that the worker failed on, or took too long
 * over, is drawn as its text.
 */
const TreeBlock = memo(function TreeBlock({ text, images, scheme, place, shape }: MarkdownBlockProps) {
  const components = useComponents(text, scheme);
  const request = useMemo<TreeRequest>(() => ({ text, place, shape }), [text, place, shape]);
  const [made, setMade] = useState<{ request: TreeRequest; tree: HastRoot | null } | null>(null);
  // One worker's parse at a time: a block that changes meanwhile is parsed again once it is done.
  const wanted = useRef(request);
  const reading = useRef(false);
  useEffect(() => {
    wanted.current = request;
    if (reading.current) return;
    let alive = true;
    const read = (asked: TreeRequest) => {
      reading.current = true;
      const done = (tree: HastRoot | null) => {
        reading.current = false;
        if (!alive) return;
        setMade({ request: asked, tree });
        if (wanted.current !== asked) read(wanted.current);
      };
      void markdownAside({ kind: 'tree', text: asked.text, place: asked.place, shape: asked.shape }).then(done, () => done(null));
    };
    read(request);
    return () => {
      alive = false;
      reading.current = false;
    };
  }, [request]);
  const drawn = useMemo(() => {
    if (made === null) return null;
    const { request: asked, tree } = made;
    if (tree === null) return <AsWrittenBlock text={shownPart(asked.text, asked.shape)} type={PARSE_FAILED} />;
    return drawTree(tree, images, asked.place === undefined, components);
  }, [made, images, components]);
  return drawn ?? <FarText text={text} drawing />;
});

// What a piece shows of the text it is parsed from: all of it, or what follows the part of a
// long list or quote that it leans on.
const shownPart = (text: string, shape: PartShape | undefined) => (shape?.kind === 'after' ? text.slice(shape.skip) : text);

// Why a block is drawn as its text, when it is not for its length.
const UNREAD_NOTES: Readonly<Record<string, string>> = {
  [NESTED_TOO_DEEP]: `This block nests more than ${MARKDOWN_DEPTH} levels deep, so its text is shown as it was written.`,
  [PARSE_FAILED]: 'This block could not be read as Markdown, so its text is shown as it was written.',
};

/**
 * A block of the text drawn as a code block of its text, saying why, in pieces that the
 * browser lays out only near the view: one more than `MARKDOWN_LONGEST` characters long, or
 * one that nests too deep or that the parser failed on (its `type` says which).
 */
function AsWrittenBlock({ text, type }: { text: string; type: string }) {
  const unread = UNREAD_NOTES[type];
  return (
    <div className={`${unread === undefined ? 'markdown-longest' : 'markdown-unread'} code-block content-card`}>
      <p className="markdown-note">
        {unread ?? `This block is longer than ${(MARKDOWN_LONGEST / 1_048_576).toLocaleString('en')} MiB, so its text is shown as it was written.`}
      </p>
      <pre>
        <code>
          <LongText text={text} />
        </code>
      </pre>
    </div>
  );
}

// Keeps of the drawn tree only its footnote section.
const onlyFootnotes = () => (tree: HastRoot) => {
  tree.children = tree.children.filter((node) => node.type === 'element' && node.tagName === 'section' && node.properties.dataFootnotes !== undefined);
};

/** The footnotes of a message drawn in blocks, as the whole text draws them at its end. */
const MarkdownFootnotes = memo(function MarkdownFootnotes({ tree, text, images, scheme }: { tree: Root; text: string; images: readonly Image[] | undefined; scheme: Palette }) {
  const components = useComponents(text, scheme);
  const remarkPlugins = useMemo(() => [() => () => structuredClone(tree)], [tree]);
  const rehypePlugins = useMemo(() => [onlyFootnotes, ...finishingPlugins(images, false)], [images]);
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components} urlTransform={urlTransform}>
      {''}
    </ReactMarkdown>
  );
});

type MarkdownMessageProps = {
  children?: string;
  images?: readonly Image[];
  scheme: Palette;
  /** The growth of the text, when it is known to grow by appending (see text_growth.ts). */
  growth?: TextGrowth;
};

/**
 * The images of a message that can be drawn: a list that is none (null, say) counts as
 * no images, and an entry without a text name and source is passed over, so that a
 * broken image costs only itself and never the message's text.
 */
function readableImages(images: readonly Image[] | undefined): readonly Image[] | undefined {
  if (!Array.isArray(images)) return undefined;
  const readable = images.filter(
    (image: unknown) =>
      typeof image === 'object' && image !== null && typeof (image as Image).name === 'string' && typeof (image as Image).src === 'string',
  );
  return readable.length === images.length ? images : readable;
}

const sameImages = (one: readonly Image[] | undefined, other: readonly Image[] | undefined) =>
  one === other ||
  (one !== undefined && other !== undefined && one.length === other.length && one.every((image, index) => image.name === other[index]!.name && image.src === other[index]!.src));

// The images of a message, the same list for as long as it holds the same images: a document
// taken again brings a new list for every message, and a new list would have every block of
// a long message parsed again.
function useSameImages(images: readonly Image[] | undefined): readonly Image[] | undefined {
  const kept = useRef(images);
  if (!sameImages(kept.current, images)) kept.current = images;
  return kept.current;
}

/**
 * A piece of a message: whole top-level blocks parsed together, or one drawn without the
 * parser. Blocks that lean on a long list or quote drawn in parts are parsed from the
 * start of its last part, their `context`.
 */
type Piece =
  | { kind: 'markdown'; start: number; end: number; silent: boolean; context?: number }
  | Exclude<Block, { kind: 'markdown' }>;

// Whether a piece draws anything: one that holds only definitions draws nothing.
function drawsSomething(piece: Piece): boolean {
  return piece.kind !== 'markdown' || !piece.silent;
}

/** The pieces of a text's blocks, with the index of each piece's first block. */
export type Pieces = { blocks: readonly Block[]; pieces: readonly Piece[]; firstBlocks: readonly number[] };

// Neighbouring blocks joined into pieces of about `MARKDOWN_PIECE` characters, a block that
// leans on the one before it always with that one, and a block longer than a piece parsed
// on the page alone. A piece
// ends only once it is long enough, so the pieces of a growing text stay as they were
// but for the last: those of `previous` (of the scan this one went on from) whose blocks
// are still the scan's are kept, the same objects, and only the rest is joined again.
export function piecesOf(blocks: readonly Block[], previous?: Pieces): Pieces {
  // A scan that went on from the one before keeps its first blocks, the same objects, and
  // reads the last ones again: those are the same where they span the same text.
  const resumed = previous !== undefined && blocks.length > 0 && blocks[0] === previous.blocks[0];
  const leans = (block: Block | undefined) => block?.kind === 'markdown' && block.leans === true;
  const sameBlock = (one: Block, other: Block | undefined) =>
    one === other || (one.kind === other?.kind && one.start === other.start && one.end === other.end && leans(one) === leans(other));
  // The very blocks kept are a run from the first, found without walking it (a streaming
  // answer of thousands of blocks would be walked at every delta); after them, blocks read
  // again may still span the same text.
  let same = resumed ? keptRun(blocks, previous.blocks) : 0;
  while (resumed && same < blocks.length && sameBlock(blocks[same]!, previous.blocks[same])) same += 1;
  // A piece is kept once its blocks are, and the block after them, unless it takes no more
  // blocks whatever that one is (it is full, and that one does not lean on it).
  const full = (piece: Piece) => piece.kind !== 'markdown' || piece.end - piece.start >= MARKDOWN_PIECE;
  let kept = 0;
  while (previous !== undefined && kept + 1 < previous.pieces.length) {
    const next = previous.firstBlocks[kept + 1]!;
    if (next > same || (next === same && (!full(previous.pieces[kept]!) || leans(blocks[same])))) break;
    kept += 1;
  }
  const pieces = previous?.pieces.slice(0, kept) ?? [];
  const firstBlocks = previous?.firstBlocks.slice(0, kept) ?? [];
  let open: { start: number; end: number; silent: boolean; context?: number } | undefined;
  const close = () => {
    if (open !== undefined) pieces.push({ kind: 'markdown', ...open });
    open = undefined;
  };
  for (let index = firstBlocks.length === 0 ? 0 : (previous?.firstBlocks[kept] ?? 0); index < blocks.length; index += 1) {
    const block = blocks[index]!;
    const joins = open !== undefined && open.end - open.start < MARKDOWN_PIECE && block.end - block.start <= MARKDOWN_BLOCK;
    if (block.kind === 'markdown' && open !== undefined && (joins || block.leans)) {
      open.end = block.end;
      open.silent &&= block.silent === true;
      continue;
    }
    close();
    firstBlocks.push(index);
    if (block.kind === 'markdown') {
      const context = parsedFrom(blocks, index);
      open = { start: block.start, end: block.end, silent: block.silent === true, ...(context !== block.start && { context }) };
    } else {
      pieces.push(block);
    }
  }
  close();
  return { blocks, pieces, firstBlocks };
}

// How many blocks from the first the two lists share, the same objects: those of a scan that
// went on from another are a run from the first (markdown_blocks.ts keeps them so).
function keptRun(blocks: readonly Block[], previous: readonly Block[]): number {
  let low = 0;
  let high = Math.min(blocks.length, previous.length);
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (blocks[middle - 1] === previous[middle - 1]) low = middle;
    else high = middle - 1;
  }
  return low;
}

type PieceProps = {
  text: string;
  place: BlockPlace;
  images: readonly Image[] | undefined;
  /** Drawn at once; otherwise once it nears the view. */
  eager: boolean;
  scheme: Palette;
};

// A piece of a message: its Markdown, parsed on the page or, past what the page parses at
// once, in a worker. A piece of a long message away from the view is drawn once it nears
// it; until then it holds its room and its text, hidden, for the browser's search.
const MarkdownPieceView = memo(function MarkdownPieceView({ text, place, images, eager, scheme, shape }: PieceProps & { shape?: PartShape }) {
  const element = useRef<HTMLDivElement>(null);
  const { near } = useNearView(element, { keep: true, initial: eager });
  if (!near) return <FarText elementRef={element} text={shownPart(text, shape)} />;
  const Drawn = text.length > MARKDOWN_BLOCK ? TreeBlock : MarkdownBlock;
  return <Drawn text={text} images={images} scheme={scheme} place={place} shape={shape} />;
});

/** Which pieces are drawn as Markdown at once: those within the last `budget` characters. */
function eagerFrom(pieces: readonly Piece[], budget: number): number {
  let length = 0;
  for (let index = pieces.length - 1; index >= 0; index -= 1) {
    length += pieces[index]!.end - pieces[index]!.start;
    if (length > budget) return index + 1;
  }
  return 0;
}

type PartedProps = {
  block: Extract<Block, { parts: unknown }>;
  /** The block's own text. */
  text: string;
  /** From which offset of the message's text on the parts are drawn at once. */
  eagerAt: number;
  place: (offset: number) => BlockPlace;
  images: readonly Image[] | undefined;
  scheme: Palette;
};

// A long list, table or quote drawn as one, its items, rows or blocks parsed part by part;
// a part is drawn once it nears the view, as the pieces of a message are.
function PartedView({ block, text, eagerAt, place, images, scheme }: PartedProps) {
  const parts = block.parts.map((part, index) => {
    const { source, offset } = partSource(text, block, part, block.start);
    const shape = block.kind === 'table' ? TABLE_ROWS : block.kind === 'blockquote' ? QUOTED_BLOCKS : block.loose ? LOOSE_ITEMS : TIGHT_ITEMS;
    const eager = part.start >= eagerAt;
    return (
      <Fragment key={part.start}>
        {index === 0 && block.kind !== 'table' && '\n'}
        <MarkdownPieceView text={source} place={place(offset)} images={images} eager={eager} scheme={scheme} shape={shape} />
      </Fragment>
    );
  });
  if (block.kind === 'table') {
    const first = block.parts[0]!;
    return (
      <table>
        <MarkdownBlock text={text.slice(first.start - block.start, first.end - block.start)} place={place(first.start)} images={images} scheme={scheme} shape={TABLE_HEAD} />
        <tbody>{parts}</tbody>
      </table>
    );
  }
  if (block.kind === 'blockquote') return <blockquote>{parts}</blockquote>;
  const List = block.ordered ? 'ol' : 'ul';
  return (
    <List start={block.first !== null && block.first !== 1 ? block.first : undefined} className={block.tasks ? 'contains-task-list' : undefined}>
      {parts}
    </List>
  );
}

function PieceView({ piece, text, place, images, eager, scheme }: { piece: Piece } & PieceProps) {
  const skip = piece.kind === 'markdown' && piece.context !== undefined ? piece.start - piece.context : undefined;
  const after = useMemo<PartShape | undefined>(() => (skip === undefined ? undefined : { kind: 'after', skip }), [skip]);
  if (piece.kind === 'code') {
    return (
      <CodeBlock language={languageAlias(piece.language)} scheme={scheme}>
        {piece.code}
      </CodeBlock>
    );
  }
  if (piece.kind === 'text') return <AsWrittenBlock text={text} type={piece.type} />;
  return <MarkdownPieceView text={text} place={place} images={images} eager={eager} scheme={scheme} shape={after} />;
}

/**
 * Pieces drawn as one group: a long message that grows draws its last group again, not
 * every piece; pieces only change at the end of a growing text, so groups before the last
 * stay as they were.
 */
export const PIECE_GROUP = 32;

/** A group of pieces and their texts. */
export type Group = { pieces: readonly Piece[]; texts: readonly string[] };

type PieceGroupProps = {
  group: Group;
  /** The index of the group's first piece in the message. */
  first: number;
  /** Whether a piece before the group draws something: a line break then stands before its first that does. */
  drawnBefore: boolean;
  /** From which index of the message on pieces are drawn as Markdown at once (within the group's range). */
  eagerFrom: number;
  /** From which offset of the text on the parts of a long list, table or quote are (within the group's range). */
  eagerAt: number;
  /** Whether the message has other groups: each is then a box of its own, laid out only near the view. */
  boxed: boolean;
  place: (offset: number) => BlockPlace;
  images: readonly Image[] | undefined;
  scheme: Palette;
};

const PieceGroup = memo(function PieceGroup({ group, first, drawnBefore, eagerFrom: eager, eagerAt, boxed, place, images, scheme }: PieceGroupProps) {
  const lines = useMemo(
    () => (boxed ? group.pieces.reduce((sum, piece, index) => sum + estimatedLines(piece.kind === 'code' ? piece.code : group.texts[index]!), 0) : 0),
    [boxed, group],
  );
  // The line break between blocks stands where the whole text's parse would put one:
  // between two that draw something.
  let before = drawnBefore;
  const drawn = group.pieces.map((piece, index) => {
    const draws = drawsSomething(piece);
    const gap = draws && before;
    before ||= draws;
    return (
      <Fragment key={piece.start}>
        {gap && '\n'}
        {piece.kind !== 'markdown' && isParted(piece) ? (
          <PartedView block={piece} text={group.texts[index]!} eagerAt={eagerAt} place={place} images={images} scheme={scheme} />
        ) : (
          <PieceView piece={piece} text={group.texts[index]!} place={place(contextStart(piece))} images={images} eager={first + index >= eager} scheme={scheme} />
        )}
      </Fragment>
    );
  });
  // A message of many pieces is as many Markdown blocks, and a page that lays out and
  // paints all of them in each frame in which the message grows costs what the message
  // holds: boxed in groups, those away from the view are skipped.
  if (!boxed) return drawn;
  return (
    <div className="markdown-group" style={{ '--group-lines': lines } as CSSProperties}>
      {drawn}
    </div>
  );
});

// A piece's text as a string of its own. A part taken of a long string keeps that whole
// string alive with it: a group kept while its message grows would keep the message's text
// as it was when the group was made, one such text for every group.
const apart = (part: string) => `${part}\0`.slice(0, -1);

/** Where a piece's text, parsed, begins. */
const contextStart = (piece: Piece) => (piece.kind === 'markdown' ? (piece.context ?? piece.start) : piece.start);

/**
 * The pieces of `text` in groups. A group whose pieces are the very ones it had in
 * `previous` (kept by `piecesOf` while the text grows) is the same object, so that its
 * drawing is skipped.
 */
export function groupPieces(pieces: readonly Piece[], text: string, previous: readonly Group[]): Group[] {
  const groups: Group[] = [];
  for (let first = 0; first < pieces.length; first += PIECE_GROUP) {
    const slice = pieces.slice(first, first + PIECE_GROUP);
    const before = previous[groups.length];
    if (before?.pieces.length === slice.length && before.pieces.every((piece, index) => piece === slice[index])) groups.push(before);
    else groups.push({ pieces: slice, texts: slice.map((piece) => apart(text.slice(contextStart(piece), piece.end))) });
  }
  return groups;
}

function sameMap<K, V>(one: ReadonlyMap<K, V>, other: ReadonlyMap<K, V>, same: (a: V, b: V) => boolean): boolean {
  if (one.size !== other.size) return false;
  for (const [key, value] of one) if (!other.has(key) || !same(value, other.get(key)!)) return false;
  return true;
}

function sameKnown(one: KnownDefinitions, other: KnownDefinitions): boolean {
  const same = <T,>(a: readonly T[], b: readonly T[], equal: (x: T, y: T) => boolean) => a.length === b.length && a.every((x, index) => equal(x, b[index]!));
  return (
    same(one.linkLabels, other.linkLabels, Object.is) &&
    same(one.footnoteLabels, other.footnoteLabels, Object.is) &&
    same(one.links, other.links, (x, y) => x.identifier === y.identifier && x.url === y.url && x.title === y.title)
  );
}

// The context of a growing text keeps the objects of the one before while they hold the
// same, so that the blocks that did not change are not drawn again.
function useStableContext(context: MarkdownContext | null): MarkdownContext | null {
  const kept = useRef<MarkdownContext | null>(null);
  const previous = kept.current;
  if (context === null || previous === null) {
    kept.current = context ?? previous;
    return context;
  }
  const known = sameKnown(previous.known, context.known) ? previous.known : context.known;
  const footnoteCalls = sameMap(previous.footnoteCalls, context.footnoteCalls, (a, b) => a.counter === b.counter && a.reuse === b.reuse)
    ? previous.footnoteCalls
    : context.footnoteCalls;
  const stable = known === previous.known && footnoteCalls === previous.footnoteCalls && context.footnotes === null && previous.footnotes === null
    ? previous
    : { ...context, known, footnoteCalls };
  kept.current = stable;
  return stable;
}

// The pieces of a message in groups, kept from one drawing to the next while its text grows.
function useGroups(scan: MarkdownScan | null): { pieces: readonly Piece[]; groups: readonly Group[] } {
  const kept = useRef<{ pieces?: Pieces; groups: readonly Group[] }>({ groups: [] });
  return useMemo(() => {
    if (scan === null) return { pieces: [], groups: [] };
    const { pieces } = (kept.current.pieces = piecesOf(scan.blocks, kept.current.pieces));
    kept.current.groups = groupPieces(pieces, scan.text, kept.current.groups);
    return { pieces, groups: kept.current.groups };
  }, [scan]);
}

// Where each block stands, the same object for a block while what the text knows holds, so
// that the blocks that did not change are not drawn again.
function usePlaces(context: MarkdownContext | null): (offset: number) => BlockPlace {
  const known = context?.known ?? EMPTY_CONTEXT.known;
  const calls = context?.footnoteCalls ?? EMPTY_CONTEXT.footnoteCalls;
  return useMemo(() => {
    const places = new Map<number, BlockPlace>();
    return (offset: number) => {
      let place = places.get(offset);
      if (place === undefined) places.set(offset, (place = { offset, known, calls }));
      return place;
    };
  }, [known, calls]);
}

// The context of the scan drawn. The stretches it needs that are too long to parse on the
// page are parsed in a worker, one request at a time, with the labels the text defines;
// until their trees come the text has no context, and the message keeps what it drew.
type AsideTree = { source: string; labels: string; tree: Root };
const labelsOf = (known: KnownDefinitions) => `${known.linkLabels.join('\n')}\u0000${known.footnoteLabels.join('\n')}`;

function useContext(scan: MarkdownScan | null, images: boolean): MarkdownContext | null {
  const [trees, setTrees] = useState<ReadonlyMap<number, AsideTree>>(new Map());
  const found = useMemo(() => {
    if (scan === null) return null;
    const parsed: ParsedAside = ({ offset, source }, known) => {
      const kept = trees.get(offset);
      return kept !== undefined && kept.source === source && kept.labels === labelsOf(known) ? kept.tree : undefined;
    };
    return markdownContext(scan, images, parsed);
  }, [scan, images, trees]);
  const waiting = found !== null && 'stretches' in found ? found : null;
  // A tree asked for is kept when it comes, whatever the text is by then: it is used only
  // for a stretch of the same source, read with the same labels.
  const asking = useRef(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  useEffect(() => {
    if (waiting === null || asking.current) return;
    asking.current = true;
    const { offset, source } = waiting.stretches[0]!;
    const labels = labelsOf(waiting.known);
    const keep = (tree: Root) => {
      asking.current = false;
      if (alive.current) setTrees((now) => new Map([...now, [offset, { source, labels, tree }]]));
    };
    // A stretch that the worker failed on, or took too long over, counts as one that calls no
    // footnote and shows no picture: the message is drawn without them, not left undrawn.
    void markdownAside({ kind: 'syntax', text: source, known: waiting.known }).then(keep, () => keep({ type: 'root', children: [] }));
  }, [waiting]);
  return found === null || 'stretches' in found ? null : found;
}

type Preparation = { prepared: string | null; before: ScanBefore | undefined };

const NOT_PREPARED: Preparation = { prepared: null, before: undefined };

// The text prepared for the parser, taken up again from where the last one was final, and
// what the scan of the prepared text before may take as known of this one. A long text
// drawn for the first time is prepared a stretch per task (`PREPARED_AT_ONCE`): meanwhile
// the message is given the text last prepared whole, or none (null), and keeps what it drew.
function usePreparation(text: string, growth: TextGrowth | undefined): Preparation {
  const preparation = useRef<{ step?: StreamedPreparation; place?: TextPlace; source?: string; given: Preparation }>({ given: NOT_PREPARED });
  const [stepsTaken, takeStep] = useState(0);
  const made = useMemo(() => {
    const kept = preparation.current;
    const previous = kept.step;
    // The same string again (a step's own drawing) goes on without comparing it.
    const grown = grewFrom(kept.place, text, growth) || (previous !== undefined && !previous.whole && text === kept.source);
    const step = streamedPreparation(previous, text, grown, PREPARED_AT_ONCE);
    kept.step = step;
    kept.place = { growth, length: text.length };
    kept.source = text;
    if (!step.whole) return { given: kept.given, goesOn: true };
    // Told what the text before shares with this one only when it is the one given last.
    const told = previous?.whole === true ? { text: previous.prepared, grown: step.extendsPrevious, same: step.sameAsPrevious } : undefined;
    kept.given = { prepared: step.prepared, before: told };
    return { given: kept.given, goesOn: false };
    // A step taken draws the message again, which prepares the next stretch.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, growth, stepsTaken]);
  useEffect(() => {
    if (!made.goesOn) return undefined;
    const timer = setTimeout(() => takeStep((count) => count + 1), 0);
    return () => clearTimeout(timer);
  }, [made]);
  return made.given;
}

/**
 * A message's Markdown, drawn as its whole text parses. A text longer than a piece is read
 * block by block (`useMarkdownScan`) and drawn once read to its end; meanwhile the message
 * keeps what it drew of the text before, or, never drawn, the room its text takes. Nothing
 * of it is ever shown as written.
 */
export const MarkdownMessage = memo(function MarkdownMessage({ children = '', images: given, scheme, growth }: MarkdownMessageProps) {
  const images = useSameImages(useMemo(() => readableImages(given), [given]));
  // A message that streams in is prepared again only from where its growth can change it.
  const preparation = usePreparation(children, growth);
  const prepared = preparation.prepared ?? '';
  const { before } = preparation;
  const hasImages = images !== undefined && images.length > 0;
  // A text no longer than a piece is parsed whole, without reading its blocks first, unless
  // it nests too deep to parse: its blocks are read then, and the deep one drawn as its text.
  const deep = useMemo(() => prepared.length <= MARKDOWN_PIECE && deepStretch(prepared) !== -1, [prepared]);
  const whole = preparation.prepared !== null && prepared.length <= MARKDOWN_PIECE && !deep;
  const lastWhole = useRef<string | null>(null);
  if (whole) lastWhole.current = prepared;
  const { complete } = useMarkdownScan(whole ? '' : prepared, before);
  // The scan drawn: the last one read to its end, of this text or of one before it.
  const shown = !whole && complete !== null && complete.text !== '' ? complete : null;
  const context = useStableContext(useContext(shown, hasImages));
  const { pieces, groups } = useGroups(shown);
  const place = usePlaces(context);
  const unused = useMemo(() => (hasImages && context !== null ? unusedImages(images, context) : []), [hasImages, images, context]);
  if (whole) return <MarkdownBlock text={prepared} images={images} scheme={scheme} />;
  if (shown === null || context === null) {
    // Not read to its end yet: what was drawn of the text, whole, before it grew past a
    // piece, or the room it takes, holding the text for the browser's search.
    const drawn = lastWhole.current;
    return drawn !== null && drawn !== '' ? <MarkdownBlock text={drawn} images={images} scheme={scheme} /> : <FarText text={children} drawing />;
  }
  const eager = eagerFrom(pieces, MARKDOWN_AT_ONCE);
  let drawnBefore = false;
  const drawn: ReactNode = groups.map((group, index) => {
    const first = index * PIECE_GROUP;
    const beforeGroup = drawnBefore;
    drawnBefore ||= group.pieces.some(drawsSomething);
    const start = group.pieces[0]!.start;
    return (
      <PieceGroup
        key={first}
        group={group}
        first={first}
        drawnBefore={beforeGroup}
        eagerFrom={Math.min(Math.max(eager, first), first + group.pieces.length)}
        eagerAt={Math.min(Math.max(shown.text.length - MARKDOWN_AT_ONCE, start), group.pieces.at(-1)!.end)}
        boxed={groups.length > 1}
        place={place}
        images={images}
        scheme={scheme}
      />
    );
  });
  return (
    <>
      {drawn}
      {context.footnotes !== null && (
        <>
          {drawnBefore && '\n'}
          <MarkdownFootnotes tree={context.footnotes} text={shown.text} images={images} scheme={scheme} />
        </>
      )}
      {unused.length > 0 && <MarkdownBlock text="" images={unused} scheme={scheme} />}
    </>
  );
});

// The message's images that its text does not draw, appended after it.
function unusedImages(images: readonly Image[], context: MarkdownContext): Image[] {
  const byName = imagesByName(images);
  const used = new Set([...context.imageSources].map((source) => byName.get(source)).filter((image) => image !== undefined));
  return images.filter((image) => !used.has(image));
}
