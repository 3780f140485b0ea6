#pragma once
// One Copilot session event (live or from a resumed session's history) to the
// messages it stands for: a user or assistant text with the tool requests it
// carries, a started tool, or a context compaction.

#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// The text message first (if any), then one tool message per tool request.
Result<std::vector<nlohmann::json>> convert_copilot_event(const nlohmann::json& event);

}  // namespace tidewharf
