#pragma once
// Giving up the agent's open permission requests: when a turn is stopped, a
// denial interrupts a turn, a turn completes, or the agent process ends.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "session/permission_requests.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The answers an allowed and a refused Codex request return to the agent.
nlohmann::json codex_allowed_answer(const PendingPermission& request);
nlohmann::json codex_rejected_answer(const PendingPermission& request);

// Answers (Claude Code: reject; Codex: its rejected answer) or cancels
// (Copilot, ACP: sender dropped) the open requests of `thread_id` and
// `turn_id`, or of every thread or turn when absent, and marks the tool
// messages concerned cancelled in one patch. A failed patch is reported as a
// failure of the session.
void answer_pending_permissions(Session& session, const std::optional<std::string>& thread_id,
                                const std::optional<std::string>& turn_id);

}  // namespace tidewharf
