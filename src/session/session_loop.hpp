#pragma once
// Where the session's loop closes. A translated agent message or an applied
// reply lets the queue continue; the queue sends requests, whose replies are
// applied again. The functions below are called from this folder and the
// ones it serves (agent_messages, agent_config) but defined above them, so
// that no include points upwards.

#include "session/session.hpp"

namespace tidewharf {

// Sends the next unsent queue entry to the agent, or runs it as a slash
// command, when the agent can take work now. Reports its own failures.
// Defined in session_life.
void dispatch_queued_message(Session& session);

}  // namespace tidewharf
