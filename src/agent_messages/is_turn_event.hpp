#pragma once
// Which saved Copilot events mark the edges of a turn of the main agent.

#include <nlohmann/json.hpp>

namespace tidewharf {

// An object without an `agentId` (or with null) whose `type` is "abort",
// "user.message" or "assistant.turn_end".
bool is_turn_event(const nlohmann::json& event);

}  // namespace tidewharf
