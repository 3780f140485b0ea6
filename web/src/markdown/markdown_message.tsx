import 'katex/dist/katex.min.css';
import './markdown.css';
import type { Element, ElementContent } from 'hast';
import clsx from 'clsx';
import { Fragment, memo, useMemo, useRef, type ComponentProps, type CSSProperties } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import { MARKDOWN_AT_ONCE, MARKDOWN_PIECE } from '../controls/drawing_limits';
import { LongText } from '../controls/long_text';
import { useNearView } from '../controls/near_view';
import { estimatedLines } from '../controls/text_pieces';
import type { Palette } from '../theme/palette';
import { attachmentImagesPlugin } from './attachment_images_plugin';
import { CodeBlock } from './code_block';
import { languageAlias } from './language_alias';
import type { MarkdownPiece } from './markdown_blocks';
import { MarkdownImage } from './markdown_image';
import { MarkdownLink } from './markdown_link';
import type { Image } from '../documents/session_document';
import { protectMath } from './protect_math';
import { streamedPieces, type StreamedPieces } from './streamed_pieces';
import { urlTransform } from './url_transform';

const REMARK_PLUGINS = [remarkGfm, remarkMath];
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

type MarkdownMessageProps = {
  children?: string;
  images?: readonly Image[];
  scheme: Palette;
  /**
   * A text longer than what is turned into Markdown at once is drawn as written until it
   * nears the view (the older messages of a transcript): preparing and cutting a text costs
   * in proportion to its length, and a page that takes a document of many megabytes would
   * otherwise do it for every message at once.
   */
  deferred?: boolean;
};

type MarkdownBlockProps = {
  text: string;
  images: readonly Image[] | undefined;
  scheme: Palette;
};

// One block of a message (or the whole message), parsed and drawn again only when its text changes.
export const MarkdownBlock = memo(function MarkdownBlock({ text, images, scheme }: MarkdownBlockProps) {
  const lines = useRef<readonly string[]>([]);
  lines.current = text.split('\n');
  const components = useMemo(() => makeComponents(lines, scheme), [scheme]);
  const rehypePlugins = useMemo(() => [rehypeKatex, attachmentImagesPlugin(images ?? [])], [images]);
  return (
    <ReactMarkdown remarkPlugins={REMARK_PLUGINS} rehypePlugins={rehypePlugins} components={components} urlTransform={urlTransform}>
      {text}
    </ReactMarkdown>
  );
});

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

type PieceProps = {
  text: string;
  continues: boolean;
  /** The next piece reads on from this one. */
  continued: boolean;
  /** Drawn as Markdown at once; otherwise as plain text until it nears the view. */
  eager: boolean;
  scheme: Palette;
};

// A piece of a message: its Markdown, or, for a piece of a long message away from the view,
// its plain text (laid out only near the view) until it nears the view. A piece that reads on
// from the one above is drawn without the gap between them (markdown.css), which both are told
// by their classes.
const MarkdownPieceView = memo(function MarkdownPieceView({ text, continues, continued, eager, scheme }: PieceProps) {
  const element = useRef<HTMLDivElement>(null);
  const { near } = useNearView(element, { keep: true, initial: eager, beforePaint: false });
  if (near && !continues && !continued) return <MarkdownBlock text={text} images={undefined} scheme={scheme} />;
  return (
    <div
      ref={element}
      className={clsx(
        'markdown-piece',
        !near && 'markdown-pending text-piece',
        continues && 'markdown-continues',
        continued && 'markdown-continued',
      )}
      style={near ? undefined : ({ '--piece-lines': estimatedLines(text) } as CSSProperties)}
    >
      {near ? <MarkdownBlock text={text} images={undefined} scheme={scheme} /> : text}
    </div>
  );
});

/** Which pieces are drawn as Markdown at once: those within the last `budget` characters. */
function eagerFrom(pieces: readonly MarkdownPiece[], budget: number): number {
  let length = 0;
  for (let index = pieces.length - 1; index >= 0; index -= 1) {
    const piece = pieces[index]!;
    length += piece.kind === 'code' ? piece.code.length : piece.text.length;
    if (length > budget) return index + 1;
  }
  return 0;
}

type PieceViewProps = { piece: MarkdownPiece; continued: boolean; eager: boolean; scheme: Palette };

function PieceView({ piece, continued, eager, scheme }: PieceViewProps) {
  if (piece.kind === 'code') {
    return (
      <CodeBlock language={languageAlias(piece.language)} scheme={scheme}>
        {piece.code}
      </CodeBlock>
    );
  }
  if (piece.kind === 'text') {
    return (
      <p className={clsx('markdown-plain', continued && 'markdown-continued')}>
        <LongText text={piece.text} />
      </p>
    );
  }
  return <MarkdownPieceView text={piece.text} continues={piece.continues} continued={continued} eager={eager} scheme={scheme} />;
}

/** Whether the piece reads on from the one above it. */
const readsOn = (piece: MarkdownPiece | undefined) => piece?.kind === 'markdown' && piece.continues;

/**
 * Pieces drawn as one group, at least: a long message that grows redraws its last group, not
 * every piece. A group ends only before a piece that does not read on from the one above.
 */
const PIECE_GROUP = 32;

type PieceGroupProps = {
  pieces: readonly MarkdownPiece[];
  /** The index of the group's first piece in the message. */
  first: number;
  /** From which index of the message on pieces are drawn as Markdown at once (within the group's range). */
  eagerFrom: number;
  /** Whether the message has other groups: each is then a box of its own, laid out only near the view. */
  boxed: boolean;
  scheme: Palette;
};

const PieceGroup = memo(function PieceGroup({ pieces, first, eagerFrom: eager, boxed, scheme }: PieceGroupProps) {
  const lines = useMemo(() => (boxed ? pieces.reduce((sum, piece) => sum + estimatedLines(piece.kind === 'code' ? piece.code : piece.text), 0) : 0), [boxed, pieces]);
  // The line break between blocks stands where the whole text's parse would put one.
  const drawn = pieces.map((piece, index) => (
    <Fragment key={first + index}>
      {first + index > 0 && '\n'}
      <PieceView piece={piece} continued={readsOn(pieces[index + 1])} eager={first + index >= eager} scheme={scheme} />
    </Fragment>
  ));
  // A message of many pieces is as many Markdown blocks, and each frame in which it grows
  // would lay out all of them: boxed in groups, those away from the view are skipped.
  if (!boxed) return drawn;
  return (
    <div className="markdown-group" style={{ '--group-lines': lines } as CSSProperties}>
      {drawn}
    </div>
  );
});

// The message's pieces in groups; a group whose pieces are all the ones it had before is
// the same array, so that its drawing is skipped.
function groupPieces(pieces: readonly MarkdownPiece[], previous: readonly (readonly MarkdownPiece[])[]): (readonly MarkdownPiece[])[] {
  const groups: (readonly MarkdownPiece[])[] = [];
  for (let first = 0; first < pieces.length; ) {
    let end = Math.min(first + PIECE_GROUP, pieces.length);
    while (readsOn(pieces[end])) end += 1;
    const group = pieces.slice(first, end);
    const before = previous[groups.length];
    groups.push(before?.length === group.length && before.every((piece, index) => piece === group[index]) ? before : group);
    first = end;
  }
  return groups;
}

type StreamedDrawing = {
  streamed: StreamedPieces;
  groups: (readonly MarkdownPiece[])[];
  /** The index in the message of each group's first piece. */
  firsts: number[];
};

export const MarkdownMessage = memo(function MarkdownMessage({ children = '', images: given, scheme, deferred = false }: MarkdownMessageProps) {
  const element = useRef<HTMLDivElement>(null);
  const { near } = useNearView(element, { keep: true, initial: !deferred || children.length <= MARKDOWN_AT_ONCE, beforePaint: false });
  const images = useMemo(() => readableImages(given), [given]);
  const hasImages = images !== undefined && images.length > 0;
  // Attached images are matched and appended across the whole message, so a message with
  // images is parsed whole, up to the size parsed at once; past it the images follow the text.
  const prepared = useMemo(() => (hasImages && near ? protectMath(children) : undefined), [hasImages, near, children]);
  const whole = prepared !== undefined && prepared.length <= MARKDOWN_AT_ONCE;
  // A message that streams in grows at its end: its pieces and groups up to the last block
  // that more text could change are kept from one drawing to the next (a cache of this
  // message, filled as it is drawn).
  const drawn = useRef<StreamedDrawing | undefined>(undefined);
  const drawing = useMemo(() => {
    if (whole || !near) return null;
    const streamed = streamedPieces(drawn.current?.streamed, children, MARKDOWN_PIECE, MARKDOWN_AT_ONCE);
    const groups = groupPieces(streamed.pieces, drawn.current?.groups ?? []);
    const firsts: number[] = [];
    groups.reduce((first, group) => (firsts.push(first), first + group.length), 0);
    const next = { streamed, groups, firsts };
    drawn.current = next;
    return next;
  }, [whole, near, children]);
  if (!near) {
    return (
      <div ref={element} className="markdown-pending markdown-deferred">
        <LongText text={children} />
      </div>
    );
  }
  if (drawing === null) return <MarkdownBlock text={prepared!} images={images} scheme={scheme} />;
  const { pieces } = drawing.streamed;
  const eager = eagerFrom(pieces, MARKDOWN_AT_ONCE);
  return (
    <>
      {drawing.groups.map((group, index) => {
        const first = drawing.firsts[index]!;
        return (
          <PieceGroup
            key={index}
            pieces={group}
            first={first}
            eagerFrom={Math.min(Math.max(eager, first), first + group.length)}
            boxed={drawing.groups.length > 1}
            scheme={scheme}
          />
        );
      })}
      {hasImages && <MarkdownBlock text="" images={images} scheme={scheme} />}
    </>
  );
});
