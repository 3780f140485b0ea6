#pragma once
// A queued entry that is not a slash command becomes a user turn in the
// agent's own dialect. Codex alone takes several consecutive entries as one
// turn and can steer a running turn.

#include <optional>
#include <string>

#include "session/session.hpp"
#include "session_life/dispatch_pass.hpp"

namespace tidewharf {

// Sends the entry (for Codex, the batch starting at it) and marks it sent.
// `turn_id` is the running Codex turn, when known. Failures are shown on the
// session; the returned end tells the dispatch whether to go on.
PassEnd send_prompt(Session& session, const QueuedEntry& entry, const std::optional<std::string>& turn_id);

}  // namespace tidewharf
