#pragma once
// One ACP tool call (`tool_call`, `tool_call_update`, or the `toolCall` of a
// permission request) to the one tool message that stands for it.

#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// A list of exactly one message, or the call's defect as one sentence.
Result<std::vector<nlohmann::json>> convert_acp_tool_call(const nlohmann::json& tool_call);

}  // namespace tidewharf
