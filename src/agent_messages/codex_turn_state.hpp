#pragma once
// The small pieces of Codex turn bookkeeping that the notification
// translation and the reply handling share.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/patch_operation.hpp"
#include "runtime/result.hpp"
#include "session/pending_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The main thread works on a turn (its id when known). From idle the turn
// runs and the thread's error is cleared; a stop requested before the id was
// known interrupts the turn now. A turn the user already refused changes
// nothing. Ends with refresh_status_flags.
Result<void> note_main_turn_started(Session& session, const std::optional<std::string>& turn_id);

// Removes and returns the first pending settings operation, if any.
std::optional<PendingOperation> take_codex_settings_operation(Session& session);

// The turn id the activity state carries, whichever state carries one.
std::optional<std::string> state_turn_id(const AgentState& state);

}  // namespace tidewharf
