/*
 * Inspects the variants that hold a session's state and clears what must not outlast a message or
 * a process. The helpers that take a session test which dialect it holds, so they can be called
 * for any agent: where the dialect keeps no such state they change nothing or return null.
 */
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
  // Reached only by a value outside the enumerators; it gives every path a result.
  return protocol::Acp{};
}

const std::optional<std::string>* thread_turn(const Session& session, const std::string& thread_id) noexcept {
  const auto* codex = std::get_if<protocol::Codex>(&session.protocol);
  if (codex == nullptr) return nullptr;
  auto found = codex->thread_turns.find(thread_id);
  // The pointer leads into thread_turns, so it must not be used after the entry is erased or
  // forget_thread_turns has run.
  return found == codex->thread_turns.end() ? nullptr : &found->second;
}

void end_streamed_text(Session& session) noexcept {
  if (auto* claude = std::get_if<protocol::ClaudeCode>(&session.protocol)) claude->streaming_message_id.reset();
  if (auto* acp = std::get_if<protocol::Acp>(&session.protocol)) acp->streaming_message_id.reset();
}

void forget_thread_turns(Session& session) noexcept {
  if (auto* codex = std::get_if<protocol::Codex>(&session.protocol)) {
    codex->thread_turns.clear();
    codex->thread_texts.clear();
  }
  if (auto* claude = std::get_if<protocol::ClaudeCode>(&session.protocol)) claude->compaction.reset();
}

}  // namespace tidewharf
