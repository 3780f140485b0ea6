#pragma once
// The reply task of one registered agent request.

#include "runtime/asio.hpp"
#include "session/send_agent_request.hpp"

namespace tidewharf {

// Awaits the reply, hands it with its operation id to handle_agent_reply
// while the session still exists, and routes a failure of that handling: to
// the child thread it concerns, to a warning for background work, or to the
// session's failure sink. A reply for a session that has gone is dropped.
Task<void> complete_agent_request(ReplyTaskInput input);

}  // namespace tidewharf
