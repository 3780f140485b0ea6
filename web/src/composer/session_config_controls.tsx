import { useEffect, useState } from 'react';
import { AgentIdentity } from '../controls/agent_mark';
import { agentDisplayName } from '../controls/agent_traits';
import { FitSelect } from '../controls/fit_select';
import type { SessionRecord } from '../documents/session_patch';
import { mainThread, threadOf } from '../documents/session_questions';
import { modelLabel, modelOwnName, modelProvider, pendingCommandValue } from './composer_text';

export type ConfigSetting = 'model' | 'effort' | 'fast';

type SessionConfigControlsProps = {
  session: SessionRecord;
  threadId: string;
  readOnly: boolean;
  onChange: (name: ConfigSetting, value: string | boolean) => void;
};

// A model reads by its own name, without its provider; an effort by its id.
const modelText = (id: string) => modelLabel(modelOwnName(id));
const providerText = (id: string) => (id === '' ? 'Models' : modelLabel(id));

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

/** The thread's model, effort and Fast; a change is asked of the agent and shows as pending until it confirms. */
export function SessionConfigControls({ session, threadId, readOnly, onChange }: SessionConfigControlsProps) {
  const thread = threadOf(session, threadId) ?? mainThread(session);
  const threadModel = typeof thread?.model === 'string' ? thread.model : '';
  const threadEffort = typeof thread?.effort === 'string' ? thread.effort : '';
  const pendingModel = readOnly ? undefined : pendingCommandValue(session, 'model');
  const pendingEffort = readOnly ? undefined : pendingCommandValue(session, 'effort');
  const pendingFast = readOnly ? undefined : pendingCommandValue(session, 'fast');
  const model = pendingModel ?? threadModel;
  const effort = pendingEffort ?? threadEffort;
  const fast: boolean | null = pendingFast !== undefined ? pendingFast === 'on' : typeof thread?.fast === 'boolean' ? thread.fast : null;

  const models = strings(session.available_models);
  const efforts = strings(session.available_efforts);
  const providers = [...new Set(models.map(modelProvider))];
  const currentProvider = modelProvider(model);
  const [provider, setProvider] = useState(currentProvider);
  useEffect(() => setProvider(currentProvider), [currentProvider, session.id]);

  const modelOptions = (readOnly ? (threadModel === '' ? [] : [threadModel]) : models.filter((id) => modelProvider(id) === provider)).map(
    (id) => ({ value: id, label: modelText(id) }),
  );
  const effortOptions = (readOnly ? (threadEffort === '' ? [] : [threadEffort]) : efforts).map((id) => ({ value: id, label: modelLabel(id) }));
  const agentName = agentDisplayName(session.agent);

  return (
    <div className="session-configs" title={readOnly ? 'This thread’s settings cannot be changed.' : undefined}>
      <AgentIdentity agentId={session.agent} name={agentName} />
      {!readOnly && providers.length > 1 && (
        <FitSelect
          ariaLabel="Provider"
          className="provider-select"
          options={providers.map((id) => ({ value: id, label: providerText(id) }))}
          value={provider}
          labelOf={providerText}
          onChange={setProvider}
        />
      )}
      {(readOnly || models.length > 0) && (
        <FitSelect
          ariaLabel="Model"
          className="model-select"
          disabled={readOnly}
          options={modelOptions}
          pending={pendingModel !== undefined}
          placeholder="Model"
          value={provider === currentProvider ? model : ''}
          labelOf={modelText}
          onChange={(value) => onChange('model', value)}
        />
      )}
      {(readOnly || efforts.length > 0) && (
        <FitSelect
          ariaLabel="Effort"
          className="effort-select"
          disabled={readOnly}
          options={effortOptions}
          pending={pendingEffort !== undefined}
          placeholder="Effort"
          value={effort}
          labelOf={modelLabel}
          onChange={(value) => onChange('effort', value)}
        />
      )}
      {(readOnly || session.fast_available === true) && (
        <label className="fast-toggle">
          <input
            type="checkbox"
            aria-label="Fast"
            tabIndex={-1}
            disabled={readOnly}
            checked={fast === true}
            ref={(input) => {
              if (input) input.indeterminate = fast === null;
            }}
            onChange={(event) => onChange('fast', event.target.checked)}
          />
          {pendingFast !== undefined ? 'Fast pending' : 'Fast'}
        </label>
      )}
    </div>
  );
}
