#pragma once
// Codex thread bookkeeping for the messages that handle_agent_message settles
// without translation.

#include <string>

#include <nlohmann/json.hpp>

#include "session/session.hpp"

namespace tidewharf {

// A child thread's start or close, or a notification for a thread the
// document does not hold. Nothing is kept yet.
void note_codex_thread_event(Session& session, const nlohmann::json& message, const std::string& thread_id);

}  // namespace tidewharf
