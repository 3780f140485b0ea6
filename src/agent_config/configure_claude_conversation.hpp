#pragma once
// The Claude Code branch of configure_conversation.

#include <nlohmann/json.hpp>

#include "agent_config/configure_conversation.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Reads the settings that the sandbox's configuration had confirmed from
// `opened.sandbox_settings`.
Result<void> configure_claude_conversation(Session& session, ConversationOpening& opened);

}  // namespace tidewharf
