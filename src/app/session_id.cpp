/*
 * Splits a browser's session id into its agent and conversation without copying the text.
 */
#include "app/session_id.hpp"

namespace tidewharf {

Result<ParsedSessionId> parse_session_id(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return Error("The session ID must contain an agent ID and a conversation ID.");
  }
  // Only the first slash splits: x/a/b has the conversation a/b. An id like x/ fails here, before
  // its agent is looked at.
  std::string_view conversation = text.substr(slash + 1);
  if (conversation.empty()) return Error("The conversation ID must be nonempty.");
  std::string_view agent = text.substr(0, slash);
  if (agent == agent_name(Agent::ClaudeCode)) return ParsedSessionId{Agent::ClaudeCode, conversation};
  if (agent == agent_name(Agent::Codex)) return ParsedSessionId{Agent::Codex, conversation};
  return Error("Only Codex and Claude Code are supported.");
}

}  // namespace tidewharf
