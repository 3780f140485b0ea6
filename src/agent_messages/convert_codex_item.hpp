#pragma once
// One Codex conversation item (as item notifications, history pages and
// thread reads carry it) to the message it stands for, or none.

#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// Zero or one serialized message. Reasoning and item types that show no
// tool yield nothing; a malformed item is its one sentence.
Result<std::vector<nlohmann::json>> convert_codex_item(const nlohmann::json& item);

}  // namespace tidewharf
