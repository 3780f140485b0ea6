#pragma once
// File changes from an agent's own edit results (a Claude Code
// `tool_use_result`, an element of a Copilot `fileEdits`).
//
// The readers of those results come with their own change; until then no
// result describes a change, and a tool message keeps the changes that its
// call already showed (a Claude Code Edit's diff, a Write's new text).

#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "records/file_change.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

Result<std::vector<FileChange>> normalize_file_changes(Agent agent, const nlohmann::json& result);

}  // namespace tidewharf
