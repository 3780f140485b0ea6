#pragma once
// Applying one agent reply to the session according to the pending operation
// it answers.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Takes the operation out of `pending_operations` and applies `outcome` (the
// reply, or the error that took its place) to the session. Never waits.
//
// So far only the frame common to every agent is here: an ended session
// drops the reply; an outcome that reports the agent process ending or
// terminating is dropped with the operation left for the exit to clear; any
// other I/O failure is reported for the whole session; a reply whose
// operation is unknown is dropped. A known operation is then taken out and
// the status flags refreshed. What each kind's reply does to the document
// (model lists, history pages, prompts, settings confirmations) and the
// follow-up requests it sends are to be added here, per agent.
Result<void> handle_agent_reply(Session& session, std::uint64_t operation_id, Result<nlohmann::json> outcome);

}  // namespace tidewharf
