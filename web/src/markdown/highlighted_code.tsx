import clsx from 'clsx';
import { Highlight, type Token } from 'prism-react-renderer';
import { memo } from 'react';
import { HIGHLIGHT_LIMIT } from '../controls/drawing_limits';
import type { Palette } from '../theme/palette';
import { prismTheme } from '../theme/prism_theme';
import { CodeLine } from './code_line';
import { CodeLines, PlainCodeLines } from './code_lines';
import { diffPrism } from './diff_prism';

export type HighlightedCodeProps = {
  children: string;
  language: string;
  scheme: Palette;
  className?: string;
  ariaLabel?: string;
};

// A diff token ends with its line feed, so splitting into lines leaves an empty piece of it
// at the start of the next line; only tokens with text say what a line is.
function lineTint(line: readonly Token[]): string | undefined {
  const has = (test: (type: string) => boolean) =>
    line.some((token) => token.content !== '' && token.types.some(test));
  if (has((type) => type.startsWith('inserted'))) return 'diff-line-added';
  if (has((type) => type.startsWith('deleted'))) return 'diff-line-removed';
  if (has((type) => type === 'coord')) return 'diff-line-coord';
  return undefined;
}

// Code past the highlighter's limit: its lines as written, uncoloured.
function PlainCode({ children, language, className, ariaLabel }: Omit<HighlightedCodeProps, 'scheme'>) {
  return (
    <pre className={clsx(className, 'prism-code', `language-${language}`)} aria-label={ariaLabel}>
      <PlainCodeLines text={children} />
    </pre>
  );
}

export const HighlightedCode = memo(function HighlightedCode({
  children,
  language,
  scheme,
  className,
  ariaLabel,
}: HighlightedCodeProps) {
  if (children.length > HIGHLIGHT_LIMIT) {
    return (
      <PlainCode language={language} className={className} ariaLabel={ariaLabel}>
        {children}
      </PlainCode>
    );
  }
  return (
    <Highlight
      code={children}
      language={language}
      theme={prismTheme(scheme)}
      {...(language === 'diff' ? { prism: diffPrism } : {})}
    >
      {({ className: prismClass, style, tokens, getTokenProps }) => (
        <pre
          className={clsx(className, prismClass)}
          aria-label={ariaLabel}
          style={{ ...style, backgroundColor: 'transparent' }}
        >
          <CodeLines
            lines={tokens.map((line) => line.map((token) => token.content).join(''))}
            drawLine={(index) => (
              <CodeLine key={index} text={tokens[index]!.map((token) => token.content).join('')} className={lineTint(tokens[index]!)}>
                {tokens[index]!.map((token, at) => (
                  <span key={at} {...getTokenProps({ token })} />
                ))}
              </CodeLine>
            )}
          />
        </pre>
      )}
    </Highlight>
  );
});
