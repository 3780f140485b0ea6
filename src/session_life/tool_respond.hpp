#pragma once
// The browser's answer to an agent's permission request.

#include <string>

#include "session/session.hpp"

namespace tidewharf {

// Allows or denies the tool message `message_id` of `thread_id` that waits
// for approval, shows the answer on the message and hands it to the waiting
// request in the agent's dialect. A denial interrupts the turn and gives up
// the turn's other open requests. A call that matches no open request (an
// unknown tool, a second answer, an agent that has ended) does nothing.
// Failures show on the session.
void tool_respond(Session& session, const std::string& thread_id, const std::string& message_id, bool allow);

}  // namespace tidewharf
