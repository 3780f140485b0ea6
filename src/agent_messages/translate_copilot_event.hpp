#pragma once
// The translation of one Copilot `session.event` of the conversation into
// changes of the session document: streamed and finished messages, tools and
// their file changes, permission prompts, sub-agent threads, usage, titles,
// models and errors.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_messages/copilot_permission_answer.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Never waits. When the event asks for permission, `permission_wait` gets
// the receiver to wait on; the caller answers Copilot after the wait.
Result<void> translate_copilot_event(Session& session, const nlohmann::json& event, const nlohmann::json& data,
                                     std::optional<CopilotPermissionWait>& permission_wait);

}  // namespace tidewharf
