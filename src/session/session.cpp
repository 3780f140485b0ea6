#include "session/session.hpp"

#include "agent/agent_traits.hpp"

namespace tidewharf {

bool is_ended(const AgentState& state) noexcept {
  return std::holds_alternative<agent_state::Closing>(state) || std::holds_alternative<agent_state::Exited>(state);
}

AgentProtocol protocol_for(Agent agent) {
  switch (agent_traits(agent).dialect) {
    case AgentDialect::ClaudeCode: return protocol::ClaudeCode{};
    case AgentDialect::Codex: return protocol::Codex{};
    case AgentDialect::Copilot: return protocol::Copilot{};
    case AgentDialect::Acp: return protocol::Acp{};
  }
  return protocol::Acp{};
}

}  // namespace tidewharf
