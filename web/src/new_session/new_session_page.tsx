import { X } from 'lucide-react';
import { useDeferredValue, useEffect, useId, useMemo, useRef, useState, type FormEvent } from 'react';
import { AgentMark } from '../controls/agent_mark';
import { boundedLabel } from '../controls/bounded_label';
import { lazyRows } from '../controls/lazy_group';
import { LongText } from '../controls/long_text';
import { agentDisplayName } from '../controls/agent_traits';
import { FitSelect } from '../controls/fit_select';
import { predrawnText, predrawnTextTaken } from './predrawn_form';
import { useSteadyList } from './use_steady_list';
import {
  agentOfSession,
  sessionLabel,
  sessionTime,
  indexSessions,
  matchingSessions,
  type ListedSession,
  type SessionListStatus,
} from './recent_sessions';

export type AgentOption = { id: string; name: string };

type NewSessionPageProps = {
  agentId: string;
  /** Undefined until the server has named its agents. */
  agents: readonly AgentOption[] | undefined;
  connected: boolean;
  defaultCwd: string;
  deletingSessionKeys: ReadonlySet<string>;
  error: string;
  listedSessions: readonly ListedSession[];
  sessionListStatus: SessionListStatus;
  openSessionIds: readonly string[];
  rememberedCwd: string;
  requestPending: boolean;
  onAgentChange: (id: string) => void;
  onWorkingDirectoryChange: (text: string) => void;
  onCreate: (agentId: string, cwd: string) => void;
  onResume: (entry: ListedSession) => void;
  onDelete: (entry: ListedSession) => void;
};

function RecentSessionRow({
  entry,
  isOpenHere,
  disabled,
  deleting,
  onResume,
  onDelete,
}: {
  entry: ListedSession;
  isOpenHere: boolean;
  disabled: boolean;
  deleting: boolean;
  onResume: () => void;
  onDelete: () => void;
}) {
  const label = sessionLabel(entry);
  const agentId = agentOfSession(entry.session_id);
  const time = sessionTime(entry.updated_at);
  const state = isOpenHere ? 'Open' : entry.open ? 'Running' : undefined;
  return (
    <li className="recent-session" data-session-id={entry.session_id}>
      <button type="button" className="recent-session-open" tabIndex={-1} disabled={disabled} onClick={onResume}>
        <span className="recent-session-title">{label}</span>
        <span className="recent-session-details">
          <span className="recent-session-agent">
            <AgentMark agentId={agentId} />
            {agentDisplayName(agentId)}
          </span>
          <code className="recent-session-cwd">{boundedLabel(entry.cwd)}</code>
          {time !== undefined && (
            <time className="recent-session-time" dateTime={new Date(time).toISOString()}>
              {new Date(time).toLocaleString()}
            </time>
          )}
          {state !== undefined && <span className="recent-session-state">{state}</span>}
        </span>
      </button>
      {entry.can_delete && (
        <button
          type="button"
          className="recent-session-delete"
          aria-label={`Delete ${label} permanently`}
          title="Permanently delete this session"
          tabIndex={-1}
          disabled={disabled || deleting}
          onClick={onDelete}
        >
          <X className="ui-icon" aria-hidden="true" />
        </button>
      )}
    </li>
  );
}

export const NO_AGENT_NOTE =
  'No agent program was found. Install Claude Code or Codex, or name its program in TIDEWHARF_CLAUDE or TIDEWHARF_CODEX, and reload this page.';

/** Shown while a creation is in flight, which lasts as long as the agent takes to start. */
export const STARTING_NOTE = 'Starting the agent… A first start can take a few minutes.';

export function NewSessionPage(props: NewSessionPageProps) {
  const cwdId = useId();
  const agents = props.agents ?? [];
  const { connected, defaultCwd, error, requestPending, rememberedCwd, sessionListStatus } = props;
  // Text typed into the page shell's form before this one was drawn comes first.
  const [cwd, setCwd] = useState(() => predrawnText() ?? (rememberedCwd !== '' ? rememberedCwd : defaultCwd));
  const [search, setSearch] = useState('');
  const rememberedRef = useRef(rememberedCwd);
  rememberedRef.current = rememberedCwd;
  useEffect(() => predrawnTextTaken(), []);

  // The default the field started with: only a change of it fills the field.
  const shownDefault = useRef(defaultCwd);
  useEffect(() => {
    if (defaultCwd === shownDefault.current) return;
    shownDefault.current = defaultCwd;
    // The server's directory fills the field only for a user who never chose one.
    if (rememberedRef.current === '') setCwd(defaultCwd);
  }, [defaultCwd]);

  const agentId = agents.some((agent) => agent.id === props.agentId) ? props.agentId : (agents[0]?.id ?? '');
  const canStart = connected && !requestPending && agentId !== '' && cwd.trim() !== '';

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    const directory = cwd.trim();
    setCwd(directory);
    if (agentId === '' || directory === '') return;
    props.onWorkingDirectoryChange(directory);
    props.onCreate(agentId, directory);
  };

  // The field takes each key at once; the list follows as soon as the page is free.
  const shownSearch = useDeferredValue(search);
  const { shown: listed, listEvents } = useSteadyList(props.listedSessions, (list) => matchingSessions(indexSessions(list), shownSearch));
  const indexed = useMemo(() => indexSessions(listed), [listed]);
  const rows = useMemo(() => matchingSessions(indexed, shownSearch), [indexed, shownSearch]);
  const rowsDisabled = !connected || requestPending;
  const drawRow = (entry: ListedSession) => (
    <RecentSessionRow
      key={entry.session_id}
      entry={entry}
      isOpenHere={props.openSessionIds.includes(entry.session_id)}
      disabled={rowsDisabled}
      deleting={props.deletingSessionKeys.has(entry.session_id)}
      onResume={() => props.onResume(entry)}
      onDelete={() => props.onDelete(entry)}
    />
  );

  return (
    <div className="new-session-page">
      <h1>New session</h1>
      <form className="new-session-form" onSubmit={onSubmit}>
        {/* The select brings its own label element, so this field's caption is a plain text. */}
        <div className="new-session-field">
          <span className="field-label" aria-hidden="true">
            Agent
          </span>
          <FitSelect
            ariaLabel="Agent"
            disabled={agents.length === 0}
            options={agents.map((agent) => ({ label: agent.name, value: agent.id }))}
            placeholder={props.agents === undefined ? 'Loading agents' : 'No agent found'}
            value={agentId}
            onChange={props.onAgentChange}
          />
        </div>
        <div className="new-session-field">
          <label className="field-label" htmlFor={cwdId}>
            Working directory
          </label>
          <input
            id={cwdId}
            type="text"
            className="text-field new-session-cwd"
            spellCheck={false}
            value={cwd}
            onChange={(event) => setCwd(event.target.value)}
          />
        </div>
        <button type="submit" className="control-button primary new-session-start" tabIndex={-1} disabled={!canStart}>
          Start session
        </button>
      </form>
      {props.agents !== undefined && props.agents.length === 0 && <p className="new-session-note">{NO_AGENT_NOTE}</p>}
      {requestPending && (
        <p className="new-session-starting" role="status">
          {STARTING_NOTE}
        </p>
      )}
      {error !== '' && (
        <p className="new-session-error" role="alert">
          <LongText text={error} />
        </p>
      )}
      {/* While a reload is under way the rows shown are the previous ones. */}
      <section className="recent-sessions" aria-labelledby="recent-sessions-heading" aria-busy={sessionListStatus === 'loading'}>
        <div className="recent-sessions-header">
          <h2 id="recent-sessions-heading">Recent sessions</h2>
          <input
            type="search"
            className="text-field recent-sessions-search"
            aria-label="Search recent sessions"
            placeholder="Search sessions"
            spellCheck={false}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </div>
        {sessionListStatus === 'loaded' && listed.length === 0 && (
          <p className="recent-sessions-empty">No sessions were reported by the configured agents.</p>
        )}
        {sessionListStatus === 'loaded' && listed.length > 0 && rows.length === 0 && (
          <p className="recent-sessions-empty">No recent sessions match your search.</p>
        )}
        <ul className="recent-session-list" {...listEvents}>
          {/* Ten thousand saved conversations open, and filter as the search is typed, at once:
              only the rows near the view are drawn. */}
          {lazyRows(rows.length, (index) => drawRow(rows[index]!), { className: 'recent-session-group', role: 'presentation', rowHeight: '3.7rem' })}
        </ul>
      </section>
    </div>
  );
}
