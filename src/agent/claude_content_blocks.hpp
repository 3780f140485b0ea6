#pragma once
// The content blocks of a Claude Code record's message ("text",
// "tool_use", "tool_result", ...).

#include <nlohmann/json.hpp>

namespace tidewharf {

// A "tool_result" content block.
bool is_tool_result(const nlohmann::json& block);

// The first element of `blocks` that is a "tool_result", or nullptr.
const nlohmann::json* first_tool_result(const nlohmann::json& blocks);

}  // namespace tidewharf
