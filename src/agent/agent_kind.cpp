#include "agent/agent_kind.hpp"

namespace tidewharf {

std::string_view agent_name(Agent agent) noexcept {
  switch (agent) {
    case Agent::ClaudeCode: return "claude-code";
    case Agent::Codex: return "codex";
    case Agent::Copilot: return "copilot";
    case Agent::OpenCode: return "opencode";
    case Agent::Gemini: return "gemini";
    case Agent::Antigravity: return "antigravity";
  }
  return "claude-code";
}

}  // namespace tidewharf
