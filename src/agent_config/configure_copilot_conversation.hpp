#pragma once
// The Copilot branch of configure_conversation.

#include <nlohmann/json.hpp>

#include "agent_config/configure_conversation.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

Result<void> configure_copilot_conversation(Session& session, ConversationOpening& opened);

}  // namespace tidewharf
