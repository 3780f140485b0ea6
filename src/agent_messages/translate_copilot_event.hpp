#pragma once
// The translation of one Copilot `session.event` of the conversation.

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Changes nothing yet.
Result<void> translate_copilot_event(Session& session, const nlohmann::json& event, const nlohmann::json& data);

}  // namespace tidewharf
