#pragma once
// The ACP agents branch of configure_conversation.

#include <nlohmann/json.hpp>

#include "agent_config/configure_conversation.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

Result<void> configure_acp_conversation(Session& session, ConversationOpening& opened);

}  // namespace tidewharf
