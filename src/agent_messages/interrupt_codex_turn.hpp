#pragma once
// Interrupting a running Codex turn.

#include <string>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Sends Codex "turn/interrupt" for a turn of the main thread.
Result<void> interrupt_codex_turn(Session& session, const std::string& turn_id);

}  // namespace tidewharf
