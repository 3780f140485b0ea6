import { Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { COPY_FAILED, copyToClipboard } from './copy_to_clipboard';
import { HighlightedCode, type HighlightedCodeProps } from './highlighted_code';

export const COPIED_FEEDBACK_MS = 2000;

export function CodeBlock({ children, language, scheme, className, ariaLabel }: HighlightedCodeProps) {
  const [feedback, setFeedback] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    setFeedback('');
    try {
      await copyToClipboard(children);
    } catch {
      setFeedback(COPY_FAILED);
      return;
    }
    setFeedback('Copied');
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      setFeedback('');
    }, COPIED_FEEDBACK_MS);
  };

  return (
    <div className="code-block content-card">
      <span className="copy-feedback" role="status" hidden={feedback === ''}>
        {feedback}
      </span>
      <button
        type="button"
        className="code-block-copy icon-button"
        aria-label="Copy"
        title="Copy"
        onClick={() => void copy()}
      >
        <Copy aria-hidden="true" />
      </button>
      <HighlightedCode language={language} scheme={scheme} className={className} ariaLabel={ariaLabel}>
        {children}
      </HighlightedCode>
    </div>
  );
}
