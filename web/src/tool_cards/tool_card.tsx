import './tool_cards.css';
import clsx from 'clsx';
import { memo, useContext, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { boundedLabel } from '../controls/bounded_label';
import { KeyHint } from '../controls/key_hint';
import { KEY_COMMANDS } from '../controls/key_commands';
import type { DiffControls } from '../diff_view/diff_view';
import { toFileChangeView } from '../diff_view/file_change_view';
import { CodeBlock } from '../markdown/code_block';
import { languageAlias } from '../markdown/language_alias';
import { MarkdownMessage } from '../markdown/markdown_message';
import type { Palette } from '../theme/palette';
import { FileChanges } from './file_changes';
import { ToolDetailsContext } from './tool_details_context';
import { ToolHeader } from './tool_header';
import { changeHeading, formatDuration, shortenPaths, toolBodySource, toolDisplayName, toolStatusLabel } from './tool_labels';
import type { ToolMessage } from '../documents/session_document';
import { readFileChanges, readToolFields } from '../documents/tool_records';
import { MessageBoundary } from '../transcript/message_boundary';

export type Decision = 'allow' | 'reject';

type ToolCardProps = {
  event: ToolMessage;
  cwd: string | null;
  isPending: boolean;
  decisionPending: boolean;
  onDecision: (messageId: string, decision: Decision) => void;
  onDiffControls?: (controls: DiffControls | null) => void;
  scheme: Palette;
};

const BODY_LANGUAGE = { command: 'console', other: 'json' };

export const ToolCard = memo(function ToolCard({ event: record, cwd, isPending, decisionPending, onDecision, onDiffControls, scheme }: ToolCardProps) {
  // Members of the wrong type read as absent: the header with its Allow and Reject stands
  // whatever else the record holds.
  const event = useMemo(() => readToolFields(record), [record]);
  const changes = useMemo(() => readFileChanges(record.changes), [record.changes]);
  const toolDetails = useContext(ToolDetailsContext);
  const [collapsed, setCollapsed] = useState(
    () => toolDetails === 'collapsed' || (toolDetails === 'approval' && !event.needs_approval),
  );
  // With the approval setting a card opens when the agent asks and closes once answered.
  const seen = useRef({ needsApproval: event.needs_approval, toolDetails });
  useEffect(() => {
    const previous = seen.current;
    seen.current = { needsApproval: event.needs_approval, toolDetails };
    const changed = previous.needsApproval !== event.needs_approval || previous.toolDetails !== toolDetails;
    if (changed && toolDetails === 'approval') setCollapsed(!event.needs_approval);
  }, [event.needs_approval, toolDetails]);

  const views = useMemo(() => shortenPaths(changes.map(toFileChangeView), cwd), [changes, cwd]);
  const hasChanges = views.length > 0;
  const isCommand = !hasChanges && event.command !== null;
  const title = hasChanges ? 'Patch' : boundedLabel(toolDisplayName(event));
  const subjectText = hasChanges ? views.map(changeHeading).join('\n') : (event.command ?? event.file_path ?? event.detail ?? '');
  const subject = subjectText.trim() !== '' && (!hasChanges || collapsed) ? subjectText : null;
  const reason = event.needs_approval && event.reason !== null && event.reason.trim() !== '' ? event.reason : null;
  const body = toolBodySource(event, hasChanges, isCommand);
  const hasBody = hasChanges || body.text !== null;
  const kind = event.needs_approval ? 'review-card' : hasChanges ? 'tool-diff-card' : 'command-card';
  const label = toolStatusLabel(event);
  const status = label === null ? null : boundedLabel(label);
  const showHints = isPending && !decisionPending;

  const meta = (
    <>
      {isCommand && event.duration_ms !== null && <span className="tool-duration">{formatDuration(event.duration_ms)}</span>}
      {status !== null && <span className="tool-status">{status}</span>}
      {event.needs_approval && (
        <div className="review-actions" onClick={(click: MouseEvent) => click.stopPropagation()}>
          <button
            type="button"
            className="reject-action control-button"
            disabled={decisionPending}
            onClick={() => onDecision(event.id, 'reject')}
          >
            <KeyHint active={showHints}>{KEY_COMMANDS.reject.label}</KeyHint>
            Reject
          </button>
          <button
            type="button"
            className="allow-action control-button"
            disabled={decisionPending}
            onClick={() => onDecision(event.id, 'allow')}
          >
            <KeyHint active={showHints}>{KEY_COMMANDS.allow.label}</KeyHint>
            Allow
          </button>
        </div>
      )}
    </>
  );

  let content = null;
  if (!collapsed && hasBody) {
    if (event.name === 'compact' && body.text !== null) {
      // Drawn as a message is: its wide tables and formulas scroll within the card.
      content = (
        <div className="message">
          <MarkdownMessage scheme={scheme}>{body.text}</MarkdownMessage>
        </div>
      );
    } else if (hasChanges) {
      content = <FileChanges active={isPending} changes={views} onControls={onDiffControls} scheme={scheme} />;
    } else if (body.text !== null) {
      const label =
        event.output === null && event.error === null ? `Input to ${title}` : `Output from ${subject ?? title}`;
      const language = languageAlias(body.language ?? (isCommand ? BODY_LANGUAGE.command : BODY_LANGUAGE.other));
      content = (
        <CodeBlock className="tool-output" language={language} scheme={scheme} ariaLabel={label}>
          {body.text}
        </CodeBlock>
      );
    }
  }

  return (
    <section
      className={clsx('tool-call', event.needs_approval && 'review')}
      id={`event-${event.id}`}
      aria-label={event.needs_approval ? 'Permission request' : undefined}
    >
      <div
        className={clsx('tool-card', kind, 'content-card')}
        data-needs-approval={event.needs_approval}
        data-running={event.running}
        data-completed={event.completed}
        data-rejected={event.rejected}
        data-cancelled={event.cancelled}
        data-failed={event.failed}
        data-collapsed={collapsed ? '' : undefined}
        onClick={collapsed ? () => setCollapsed(false) : undefined}
      >
        <ToolHeader
          busy={event.running}
          expanded={!collapsed}
          hasBody={hasBody}
          meta={meta}
          onToggle={() => setCollapsed((value) => !value)}
          reason={reason}
          subject={subject}
          tool={title}
        />
        {/* The body has a boundary of its own: whatever fails in it leaves the header and its answers. */}
        {content && (
          <div className="tool-body">
            <MessageBoundary record={record}>{content}</MessageBoundary>
          </div>
        )}
      </div>
    </section>
  );
});
