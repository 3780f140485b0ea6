#pragma once
// Answering a Copilot permission request once the browser has decided: a
// request of Copilot's own protocol that names the pending request.

#include <memory>

#include <nlohmann/json.hpp>

#include "agent_messages/translate_copilot_event.hpp"
#include "runtime/spawn_task.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The `result` that tells Copilot the answer: an allow once, or a rejection
// (also for a dropped answer).
nlohmann::json copilot_permission_result(bool allowed);

// Waits for the answer, then sends it unless the session has ended by then
// (an agent that is gone cannot take it).
Task<void> answer_copilot_permission(std::shared_ptr<Session> session, CopilotPermissionWait wait);

}  // namespace tidewharf
