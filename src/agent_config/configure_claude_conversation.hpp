#pragma once
// The Claude Code branch of configure_conversation.

#include <nlohmann/json.hpp>

#include "agent_config/configure_conversation.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// `settings_reply` is the last settings reply of configure_claude_sandbox.
Result<void> configure_claude_conversation(Session& session, const nlohmann::json& settings_reply, ConversationOpening& opened);

}  // namespace tidewharf
