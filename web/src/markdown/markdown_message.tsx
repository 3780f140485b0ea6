import 'katex/dist/katex.min.css';
import './markdown.css';
import type { Element, ElementContent } from 'hast';
import { Fragment, memo, useMemo, useRef, type ComponentProps } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import type { Palette } from '../theme/palette';
import { attachmentImagesPlugin } from './attachment_images_plugin';
import { CodeBlock } from './code_block';
import { languageAlias } from './language_alias';
import { splitMarkdownBlocks } from './markdown_blocks';
import { MarkdownImage } from './markdown_image';
import { MarkdownLink } from './markdown_link';
import type { Image } from '../documents/session_document';
import { protectMath } from './protect_math';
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

export const MarkdownMessage = memo(function MarkdownMessage({ children = '', images: given, scheme }: MarkdownMessageProps) {
  const images = useMemo(() => readableImages(given), [given]);
  const prepared = useMemo(() => protectMath(children), [children]);
  // Attached images are matched and appended across the whole message, so a message
  // with images is parsed whole.
  const blocks = useMemo(() => (images !== undefined && images.length > 0 ? [prepared] : splitMarkdownBlocks(prepared)), [prepared, images]);
  // The line break between blocks stands where the whole text's parse would put one.
  return blocks.map((block, index) => (
    <Fragment key={index}>
      {index > 0 && '\n'}
      <MarkdownBlock text={block} images={images} scheme={scheme} />
    </Fragment>
  ));
});
