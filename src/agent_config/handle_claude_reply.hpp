#pragma once
// The reply handling of a session of Claude Code: what each operation kind's
// reply does to the document, and the steps that end the operation.

#include <cstdint>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/pending_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Called by handle_agent_reply once its common frame has passed.
Result<void> handle_claude_reply(Session& session, std::uint64_t operation_id, PendingOperation operation,
                                 Result<nlohmann::json> outcome);

}  // namespace tidewharf
