#pragma once
// The session core is a loop: a translated message or an agent reply
// continues the queue, which sends a request, whose reply is handled again.
// The functions below are called from this folder and below and defined
// above it; this header is the one place where the loop closes.

#include "session/session.hpp"

namespace tidewharf {

// Sends the next unsent queue entry to the agent, or runs it as a slash
// command; its own failures are handled inside. Defined in session_life.
void dispatch_queued_message(Session& session);

}  // namespace tidewharf
