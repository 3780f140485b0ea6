import { useMemo, useRef, type CSSProperties, type ReactNode } from 'react';
import { ROW_GROUP, TEXT_PIECE } from '../controls/drawing_limits';
import { rowGroups } from '../controls/lazy_group';
import { useNearView } from '../controls/near_view';
import { estimatedLines, textPieces } from '../controls/text_pieces';
import { CodeLine } from './code_line';

/** The lines of a code text; a line longer than a text piece is drawn as several. */
export function codeLines(text: string): string[] {
  return text.split('\n').flatMap((line) => (line.length <= TEXT_PIECE ? [line] : textPieces(line).map((piece) => piece.text)));
}

type CodeLinesProps = {
  lines: readonly string[];
  /** Draws line `index` (a `CodeLine`). */
  drawLine: (index: number) => ReactNode;
};

// A group of lines: their code lines near the view; away from it their plain text, laid out
// only when it comes near, so that the text can still be found and selected.
function CodeLineGroup({ lines, start, end, drawLine }: CodeLinesProps & { start: number; end: number }) {
  const element = useRef<HTMLSpanElement>(null);
  const { near } = useNearView(element, { keep: true });
  const text = near ? '' : lines.slice(start, end).join('\n');
  return (
    <span
      ref={element}
      className={near ? 'code-group' : 'code-group text-piece'}
      style={{ '--first-line': start, ...(near ? {} : { '--piece-lines': estimatedLines(text) }) } as CSSProperties}
    >
      {near ? Array.from({ length: end - start }, (_, at) => drawLine(start + at)) : text}
    </span>
  );
}

/** Lines of code; past a group's count of lines, in groups drawn as code only near the view. */
export function CodeLines({ lines, drawLine }: CodeLinesProps) {
  if (lines.length <= ROW_GROUP) return lines.map((_, index) => drawLine(index));
  return rowGroups(lines.length, ROW_GROUP).map(([start, end]) => (
    <CodeLineGroup key={start} lines={lines} start={start} end={end} drawLine={drawLine} />
  ));
}

/** A code text drawn uncoloured, one `CodeLine` per line. */
export function PlainCodeLines({ text }: { text: string }) {
  const lines = useMemo(() => codeLines(text), [text]);
  return <CodeLines lines={lines} drawLine={(index) => <CodeLine key={index} text={lines[index]!} />} />;
}
