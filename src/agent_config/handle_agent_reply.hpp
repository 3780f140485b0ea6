#pragma once
// Applying one agent reply to the session according to the pending operation
// it answers.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Applies `outcome` (the reply, or the error that took its place) to the
// session according to the pending operation `operation_id`, then does what
// the end of the operation calls for. Never waits.
//
// The frame common to every agent is here: an ended session drops the reply;
// an outcome that reports the agent process ending or terminating is logged
// and dropped with the operation left for the exit to clear; any other I/O
// failure is reported for the whole session; a reply whose operation has
// gone is logged and dropped. The branch of the agent's dialect gets the
// operation, taken out of the session's pending operations, and does the
// rest.
Result<void> handle_agent_reply(Session& session, std::uint64_t operation_id, Result<nlohmann::json> outcome);

}  // namespace tidewharf
