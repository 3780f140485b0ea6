#pragma once
// The entry of every message that a session's agent process delivers: a
// notification, a request (for Claude Code the body of a control request),
// a Claude Code cancellation notice, or a replayed history item. It picks the
// message's road by the agent kind and the message's type or method, runs
// the translation, and waits where an answer must come from the browser.

#include <memory>

#include <nlohmann/json.hpp>

#include "json_process/agent_answer.hpp"
#include "runtime/asio.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The answer to the agent's request (dropped for a notification). Never
// fails otherwise: every failure is an error value, and a failure of the
// translation also reaches the session (main thread) or the thread it
// concerns.
Task<AgentAnswer> handle_agent_message(std::shared_ptr<Session> session, nlohmann::json message);

// Handles a notification that needs no wait on its road (what Claude Code
// streams) at once, exactly as handle_agent_message would, and returns true;
// returns false, having done nothing, for one that only
// handle_agent_message can take. Spares the message a task of its own.
bool handle_agent_notification_at_once(Session& session, const nlohmann::json& message);

}  // namespace tidewharf
