#pragma once
// Codex thread bookkeeping for the messages that handle_agent_message settles
// without translation: the session's child threads kept in step with Codex's
// thread notifications.

#include <string>

#include <nlohmann/json.hpp>

#include "session/session.hpp"

namespace tidewharf {

// A child thread's start or close, or a notification for a child thread the
// document does not hold. A start under a known parent adds and reads the
// child; a close forgets everything about it; activity on an unknown child
// reads it unless it closed. Failures are logged and go no further: Codex is
// always answered with `null` for these.
void note_codex_thread_event(Session& session, const nlohmann::json& message, const std::string& thread_id);

}  // namespace tidewharf
