#include "agent_config/handle_agent_reply.hpp"

#include "agent_config/handle_acp_reply.hpp"
#include "agent_config/handle_claude_reply.hpp"
#include "agent_config/handle_codex_reply.hpp"
#include "agent_config/handle_copilot_reply.hpp"
#include "session/agent_failure.hpp"

namespace tidewharf {

Result<void> handle_agent_reply(Session& session, std::uint64_t operation_id, Result<nlohmann::json> outcome) {
  if (is_ended(session.agent_state)) return {};
  if (!outcome && outcome.error().kind() != ErrorKind::Other) {
    const ErrorKind kind = outcome.error().kind();
    // The end of the process clears the operation itself.
    if (kind == ErrorKind::Interrupted || kind == ErrorKind::UnexpectedEof) return {};
    report_agent_failure(session, Error(outcome.error().display(), kind));
    return {};
  }
  switch (session.agent) {
    case Agent::ClaudeCode: return handle_claude_reply(session, operation_id, std::move(outcome));
    case Agent::Codex: return handle_codex_reply(session, operation_id, std::move(outcome));
    case Agent::Copilot: return handle_copilot_reply(session, operation_id, std::move(outcome));
    case Agent::OpenCode:
    case Agent::Gemini:
    case Agent::Antigravity: return handle_acp_reply(session, operation_id, std::move(outcome));
  }
  return {};
}

}  // namespace tidewharf
