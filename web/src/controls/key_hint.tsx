import clsx from 'clsx';
import type { ReactNode } from 'react';

type KeyHintProps = {
  children: ReactNode;
  active?: boolean;
  className?: string;
};

/** The keyboard label beside a control; screen readers hear the control's own label instead. */
export function KeyHint({ children, active = true, className }: KeyHintProps) {
  if (!active) return null;
  return (
    <kbd className={clsx('key-hint', className)} aria-hidden="true">
      {children}
    </kbd>
  );
}
