import clsx from 'clsx';
import { Bot } from 'lucide-react';
import type { CSSProperties } from 'react';
import { agentMark } from './agent_traits';

type AgentMarkProps = {
  agentId: string;
  className?: string;
};

export function AgentMark({ agentId, className }: AgentMarkProps) {
  const mark = agentMark(agentId);
  if (mark === undefined) {
    return <Bot className={clsx('ui-icon', className)} aria-hidden="true" />;
  }
  const image = `url("${mark}")`;
  return (
    <span
      className={clsx('agent-mark', className)}
      aria-hidden="true"
      style={{ maskImage: image, WebkitMaskImage: image } as CSSProperties}
    />
  );
}

type AgentIdentityProps = {
  agentId: string;
  name: string;
};

export function AgentIdentity({ agentId, name }: AgentIdentityProps) {
  return (
    <span className="agent-identity" role="img" aria-label={name} title={name}>
      <AgentMark agentId={agentId} />
    </span>
  );
}
