#pragma once
// Claude Code's control requests: its permission requests and their answers.

#include <memory>

#include <nlohmann/json.hpp>

#include "json_process/agent_answer.hpp"
#include "runtime/asio.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The answer the agent gets for a request the session gave up.
inline constexpr const char* kPermissionNoLongerPending = "The permission request is no longer pending.";

// A control request body. A "can_use_tool" request becomes a tool message
// that needs approval (with a preview of the edit for Write and Edit) and
// waits for the browser's answer: allow echoes the input, deny interrupts
// the turn, a request given up is refused with kPermissionNoLongerPending.
// A body without a text `subtype` gets the result null; any other subtype is
// refused. Errors are bare texts, as Claude Code expects them.
Task<AgentAnswer> answer_claude_control_request(std::shared_ptr<Session> session, nlohmann::json request);

// Claude Code withdrew a control request: its permission entry goes, and a
// tool message still waiting for approval shows no status until the agent
// reports the tool again.
void settle_claude_cancellation(Session& session, const nlohmann::json& notice);

}  // namespace tidewharf
