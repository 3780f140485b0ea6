const AGENT_NAMES: Readonly<Record<string, string>> = {
  codex: 'Codex',
  'claude-code': 'Claude Code',
  copilot: 'GitHub Copilot',
  opencode: 'OpenCode',
  gemini: 'Gemini CLI',
  antigravity: 'Antigravity',
};

export function agentDisplayName(agentId: string): string {
  return Object.prototype.hasOwnProperty.call(AGENT_NAMES, agentId) ? AGENT_NAMES[agentId]! : agentId;
}
