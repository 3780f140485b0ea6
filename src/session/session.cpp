#include "session/session.hpp"

namespace tidewharf {

bool is_ended(const AgentState& state) noexcept {
  return std::holds_alternative<agent_state::Closing>(state) || std::holds_alternative<agent_state::Exited>(state);
}

AgentProtocol protocol_for(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode: return protocol::ClaudeCode{};
    case Agent::Codex: return protocol::Codex{};
    case Agent::Copilot: return protocol::Copilot{};
    default: return protocol::Acp{};
  }
}

}  // namespace tidewharf
