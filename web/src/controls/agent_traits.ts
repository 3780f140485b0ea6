import { ANTIGRAVITY_MARK, CLAUDE_CODE_MARK, CODEX_MARK, OPENCODE_MARK } from './agent_marks';

/** What the client knows of one agent kind. */
type AgentTraits = {
  /** The name people read. */
  name: string;
  /** Its mark as an image URL; kinds without one show the bot icon. */
  mark?: string;
};

// One row per agent kind, by the id the server gives it. Whatever differs
// between kinds is a column here; the rest of the client never compares ids.
const AGENT_TRAITS: Readonly<Record<string, AgentTraits>> = {
  codex: { name: 'Codex', mark: CODEX_MARK },
  'claude-code': { name: 'Claude Code', mark: CLAUDE_CODE_MARK },
  copilot: { name: 'GitHub Copilot' },
  opencode: { name: 'OpenCode', mark: OPENCODE_MARK },
  gemini: { name: 'Gemini CLI' },
  antigravity: { name: 'Antigravity', mark: ANTIGRAVITY_MARK },
};

// Own rows only: an id such as "toString" names no kind.
function agentTraits(agentId: string): AgentTraits | undefined {
  return Object.prototype.hasOwnProperty.call(AGENT_TRAITS, agentId) ? AGENT_TRAITS[agentId] : undefined;
}

/** The kind's name, or the id itself for a kind the client does not know. */
export function agentDisplayName(agentId: string): string {
  return agentTraits(agentId)?.name ?? agentId;
}

/** The kind's mark, if it has one. */
export function agentMark(agentId: string): string | undefined {
  return agentTraits(agentId)?.mark;
}
