import { LongText } from '../controls/long_text';
import type { OutboxEntry } from '../outbox/outbox';

type RecoveryNoticeProps = {
  entry: OutboxEntry;
  connected: boolean;
  onSendAgain: () => void;
  onDiscard: () => void;
};

/**
 * A prompt whose connection dropped before the server answered: it may or may not
 * have arrived, so the user looks at the conversation and decides.
 */
export function RecoveryNotice({ entry, connected, onSendAgain, onDiscard }: RecoveryNoticeProps) {
  const names = entry.message.images.map((image) => image.name).join(', ');
  return (
    <div className="session-bar-recovery" role="alert">
      <p className="session-bar-recovery-title">Message delivery is unconfirmed.</p>
      <p>Check the conversation before sending this message again.</p>
      <pre className="session-bar-recovery-text">
        <LongText text={entry.message.text} />
      </pre>
      {names !== '' && <p className="session-bar-recovery-images">{names}</p>}
      <div className="session-bar-recovery-actions">
        <button type="button" className="control-button" tabIndex={-1} disabled={!connected} onClick={onSendAgain}>
          Send again
        </button>
        <button
          type="button"
          className="control-button"
          tabIndex={-1}
          title="Discard this message without changing the conversation"
          onClick={onDiscard}
        >
          Discard
        </button>
      </div>
    </div>
  );
}
