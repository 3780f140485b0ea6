import clsx from 'clsx';
import type { CSSProperties, ReactNode } from 'react';

// Wrapped continuations of a code line hang under its text, not under its indentation.
export function wrapIndent(text: string): number {
  let column = 0;
  for (const symbol of text) {
    if (symbol === '\t') column = column - (column % 2) + 2;
    else if (symbol === ' ') column += 1;
    else break;
  }
  return column + 2;
}

type CodeLineProps = {
  text: string;
  children?: ReactNode;
  className?: string;
  style?: CSSProperties;
};

export function CodeLine({ text, children, className, style }: CodeLineProps) {
  return (
    <span
      className={clsx('code-line', className)}
      style={{ ...style, '--wrap-indent': `${wrapIndent(text)}ch` } as CSSProperties}
    >
      {children ?? text}
    </span>
  );
}
