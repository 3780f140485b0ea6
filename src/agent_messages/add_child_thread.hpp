#pragma once
// A sub-agent's thread entering the document, or its parent and name
// refreshed.

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// `child` is a Codex thread object, or for Copilot a session event naming a
// sub-agent. True when a new thread was added; false when the child was
// ignored (the main thread, a closed or unloaded thread) or an existing
// thread was updated.
Result<bool> add_child_thread(Session& session, const nlohmann::json& child);

}  // namespace tidewharf
