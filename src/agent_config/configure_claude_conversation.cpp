#include "agent_config/configure_claude_conversation.hpp"

namespace tidewharf {

// Comes with its own change; until then the conversation opens with the
// document it was created with.
Result<void> configure_claude_conversation(Session& session, const nlohmann::json& settings_reply, ConversationOpening& opened) {
  (void)settings_reply;
  (void)session;
  (void)opened;
  return {};
}

}  // namespace tidewharf
