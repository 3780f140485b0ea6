#pragma once
// handle_agent_message: where everything an agent says to a session goes
// (its notifications, its requests, and the messages that start-up builds
// from a saved conversation) to become changes of the session document.

#include <memory>

#include <nlohmann/json.hpp>

#include "json_process/agent_answer.hpp"
#include "runtime/asio.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The reply value or error value for the agent (ignored for a
// notification). It takes the session itself whenever it needs it: callers
// must not hold the session while awaiting it.
Task<AgentAnswer> handle_agent_message(std::shared_ptr<Session> session, nlohmann::json message);

}  // namespace tidewharf
