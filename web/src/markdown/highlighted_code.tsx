import clsx from 'clsx';
import { Highlight, type Token } from 'prism-react-renderer';
import { memo } from 'react';
import type { Palette } from '../theme/palette';
import { prismTheme } from '../theme/prism_theme';
import { CodeLine } from './code_line';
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

export const HighlightedCode = memo(function HighlightedCode({
  children,
  language,
  scheme,
  className,
  ariaLabel,
}: HighlightedCodeProps) {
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
          {tokens.map((line, index) => (
            <CodeLine key={index} text={line.map((token) => token.content).join('')} className={lineTint(line)}>
              {line.map((token, at) => (
                <span key={at} {...getTokenProps({ token })} />
              ))}
            </CodeLine>
          ))}
        </pre>
      )}
    </Highlight>
  );
});
