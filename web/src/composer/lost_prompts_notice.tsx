import type { LostPromptsNotice as Notice } from '../outbox/lost_prompts';

type LostPromptsNoticeProps = {
  notice: Notice;
  onDismiss: () => void;
};

const messages = (count: number) => (count === 1 ? '1 queued message' : `${count} queued messages`);

/**
 * Queued messages that the server's queue came back without after a reconnection.
 * The agent never had them, but the person reads the conversation before sending
 * them again: nothing is sent for them.
 */
export function LostPromptsNotice({ notice, onDismiss }: LostPromptsNoticeProps) {
  if (notice.prompts === 0 && notice.commands.length === 0) return null;
  return (
    <div className="session-bar-recovery session-bar-lost" role="alert">
      <p className="session-bar-recovery-title">
        After the reconnection the server no longer holds {messages(notice.prompts + notice.commands.length)} that had not reached the agent.
      </p>
      {notice.prompts > 0 && (
        <p>
          {notice.putBack.length > 0
            ? 'Their text goes back into the message box once the message on its way is settled.'
            : 'Their text is back in the message box. Check the conversation before sending it again.'}
        </p>
      )}
      {notice.commands.length > 0 && <p className="session-bar-lost-commands">Not carried out: {notice.commands.join(', ')}</p>}
      <div className="session-bar-recovery-actions">
        <button type="button" className="control-button" tabIndex={-1} onClick={onDismiss}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
