import { ChevronDown, ChevronRight, LoaderCircle } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from 'react';
import { LongText } from '../controls/long_text';
import { PlainCodeLines } from '../markdown/code_lines';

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

const SUBJECT_LINES_EM = 4.2;

// Measures once per animation frame, however many observers report in it.
function useFrameMeasure(header: React.RefObject<HTMLElement | null>, subject: React.RefObject<HTMLElement | null>, setOverflow: (value: boolean) => void, shape: string) {
  useLayoutEffect(() => {
    const headerElement = header.current;
    const card = headerElement?.closest<HTMLElement>('.tool-card');
    if (!headerElement || !card) return undefined;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const tabBar = document.querySelector<HTMLElement>('.tab-bar');
      const sessionBar = document.querySelector<HTMLElement>('.session-bar');
      const viewport = window.visualViewport?.height ?? window.innerHeight;
      const visible = viewport - (tabBar?.offsetHeight ?? 0) - (sessionBar?.offsetHeight ?? 0);
      const expanded = headerElement.getAttribute('aria-expanded') !== 'false';
      card.toggleAttribute('data-sticky', expanded && card.offsetHeight > visible);
      card.style.setProperty('--tool-header-height', `${headerElement.offsetHeight}px`);
      const text = subject.current;
      if (text) {
        const fontSize = parseFloat(getComputedStyle(text).fontSize) || 0;
        setOverflow(text.scrollHeight > SUBJECT_LINES_EM * fontSize + 0.5);
      }
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    for (const element of [headerElement, card, subject.current, card.closest('.transcript'), document.querySelector('.tab-bar'), document.querySelector('.session-bar')]) {
      if (element) observer?.observe(element);
    }
    window.addEventListener('resize', schedule);
    window.visualViewport?.addEventListener('resize', schedule);
    schedule();
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
      window.visualViewport?.removeEventListener('resize', schedule);
    };
  }, [header, subject, setOverflow, shape]);
}

export function ToolHeader({ busy, expanded, hasBody, meta, onToggle, reason, subject, tool }: ToolHeaderProps) {
  const header = useRef<HTMLElement>(null);
  const subjectText = useRef<HTMLElement>(null);
  const [overflows, setOverflows] = useState(false);
  // Observed elements come and go with the subject and the body, so the observers follow them.
  useFrameMeasure(header, subjectText, setOverflows, `${subject !== null}:${expanded}`);
  const collapsible = hasBody || overflows;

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
