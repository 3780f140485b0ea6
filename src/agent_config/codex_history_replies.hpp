#pragma once
// The replies that load a Codex conversation piece by piece: the main
// thread's history pages, the child threads and their reads, the newest
// turns' states and the local images of user messages.

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/pending_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// How many items each page of a Codex list (a thread's history, its turns,
// the sub-agent threads) is asked for.
inline constexpr int kCodexPageItems = 100;

// Applies the reply of a HistoryPage, ChildThreadPage, ReadThread,
// ResumeThread, ChildTurnStatus, SavedTurnStatus or ReadImage operation.
// True when the reply settled everything itself (no loading check or
// closing steps follow). The reply is taken, so that a long one is released as
// soon as it has been read.
Result<bool> apply_loading_reply(Session& session, PendingOperation operation, Result<nlohmann::json> outcome);

}  // namespace tidewharf
