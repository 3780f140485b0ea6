import { LoaderCircle } from 'lucide-react';
import { LongText } from '../controls/long_text';

type TranscriptStatusProps = { busy?: boolean; error?: boolean; label: string };

export function TranscriptStatus({ busy = false, error = false, label }: TranscriptStatusProps) {
  return (
    <div className="transcript-status" role="status" data-busy={busy ? '' : undefined} data-error={error ? '' : undefined}>
      {busy && <LoaderCircle className="ui-icon spinning" aria-hidden="true" />}
      <span className="transcript-status-label">
        <LongText text={label} />
      </span>
    </div>
  );
}
