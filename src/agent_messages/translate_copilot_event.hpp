#pragma once
// The translation of one Copilot `session.event` of the conversation.

#include <nlohmann/json.hpp>

#include <optional>

#include "agent_messages/copilot_permission_answer.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Changes nothing yet. A "permission.requested" event that registers a
// request fills `permission` with what its answer waits for.
Result<void> translate_copilot_event(Session& session, const nlohmann::json& event, const nlohmann::json& data,
                                     std::optional<CopilotPermissionWait>& permission);

}  // namespace tidewharf
