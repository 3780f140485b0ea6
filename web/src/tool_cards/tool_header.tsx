import { ChevronDown, ChevronRight, LoaderCircle } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { LongText } from '../controls/long_text';
import { PlainCodeLines } from '../markdown/code_lines';
import { SUBJECT_LINES_EM, watchHeader } from './header_measures';

type ToolHeaderProps = {
  busy: boolean;
  expanded: boolean;
  hasBody: boolean;
  meta: ReactNode;
  onToggle: () => void;
  reason: string | null;
  subject: string | null;
  tool: string;
};

export function ToolHeader({ busy, expanded, hasBody, meta, onToggle, reason, subject, tool }: ToolHeaderProps) {
  const header = useRef<HTMLElement>(null);
  const subjectText = useRef<HTMLElement>(null);
  const [overflows, setOverflows] = useState(false);
  const collapsible = hasBody || overflows;
  // Watched again as the subject element comes or goes, its text changes, or the card opens,
  // closes or becomes collapsible: each is a change to measure, whether or not a size changed with it.
  useLayoutEffect(() => {
    const headerElement = header.current;
    const card = headerElement?.closest<HTMLElement>('.tool-card');
    if (!headerElement || !card) return undefined;
    return watchHeader({ header: headerElement, card, subject: subjectText.current, onOverflow: setOverflows });
  }, [subject, expanded, collapsible]);

  const toggle = (event: React.MouseEvent) => {
    if (!collapsible) return;
    event.stopPropagation();
    onToggle();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    // Only the header itself: Enter on a button inside answers the button, not the card.
    if (!collapsible || event.target !== event.currentTarget) return;
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    onToggle();
  };

  let icon: ReactNode = null;
  if (busy) icon = <LoaderCircle className="ui-icon tool-status-icon spinning" aria-hidden="true" />;
  else if (collapsible) icon = expanded ? <ChevronDown className="ui-icon" aria-hidden="true" /> : <ChevronRight className="ui-icon" aria-hidden="true" />;

  return (
    <>
      <header
        ref={header}
        className="tool-header"
        {...(collapsible
          ? { role: 'button', tabIndex: 0, 'aria-expanded': expanded, 'data-collapsible': '' }
          : {})}
        onClick={toggle}
        onKeyDown={onKeyDown}
      >
        {icon}
        <code className="tool-name">{tool}</code>
        <span className="tool-meta">{meta}</span>
      </header>
      {subject !== null && (
        <code
          ref={subjectText}
          className="tool-subject"
          style={{ '--subject-max-height': `${SUBJECT_LINES_EM}em` } as CSSProperties}
          {...(!expanded && overflows ? { 'data-clipped': '' } : {})}
          data-collapsed={expanded ? undefined : ''}
        >
          <PlainCodeLines text={subject} />
        </code>
      )}
      {reason !== null && (
        <em className="tool-reason">
          <LongText text={reason} />
        </em>
      )}
    </>
  );
}
