#pragma once
// The status flags that the browser enables its controls by (stop, continue,
// relaunch) and shows progress with (loading, thinking, stopping). They are
// derived from the session's state, its pending operations, its queue and its
// threads' messages, never set by the code that changes those: every such
// change ends with refresh_status_flags.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_patch/patch_operation.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// One `replace` for every derived flag whose document value is not already
// the boolean it should be, in publication order: the top-level flags, the
// main thread's, then each other thread's in key order. Empty when the
// document is up to date.
std::vector<PatchOperation> status_flag_changes(const Session& session);

// Publishes status_flag_changes as one patch, or nothing when there is none.
Result<void> refresh_status_flags(Session& session);

// Sets the thread's `error` to `message`, or to null.
Result<void> set_thread_error(Session& session, std::string_view thread_id, std::optional<std::string> message);

}  // namespace tidewharf
