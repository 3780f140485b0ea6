#pragma once
// The end of a turn of the main Codex thread: the session's turn ends, its
// error shows, its compactions settle and the queue may go on.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/patch_operation.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// `status` is "completed", "interrupted" or "failed"; `tool_operations` turn
// the turn's running tools off and are published with the turn's end.
Result<void> complete_codex_main_turn(Session& session, const std::string& turn_id, const std::string& status,
                                      const nlohmann::json& turn, std::vector<PatchOperation> tool_operations);

}  // namespace tidewharf
