#include "agent_config/configure_codex_conversation.hpp"

namespace tidewharf {

// Comes with its own change; until then the conversation opens with the
// document it was created with.
Result<void> configure_codex_conversation(Session& session, ConversationOpening& opened) {
  (void)session;
  (void)opened;
  return {};
}

}  // namespace tidewharf
