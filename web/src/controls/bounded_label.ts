import { LABEL_LIMIT } from './drawing_limits';
import { cutPoint } from './text_pieces';

/** A label as drawn: past its limit, cut there and ended with an ellipsis. */
export function boundedLabel(text: string): string {
  return text.length <= LABEL_LIMIT ? text : `${text.slice(0, cutPoint(text, LABEL_LIMIT - 1))}…`;
}
