#pragma once
// add_child_thread: the one place where a sub-agent's thread enters the
// session document or gets its parent, name and activity refreshed. Codex
// reports a sub-agent as a thread object; Copilot as a session event that
// carries the sub-agent's `agentId`.

#include <cstddef>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// A session shows at most the child_threads limit of sub-agent threads. An
// agent starts a few, some dozens in a long session; one that starts more
// without end would grow the document, and every browser that watches it, by
// a thread each. A child past the limit is left out as a closed one is: its
// events go nowhere.

// True when it added a new thread; false when it ignored the child (the main
// thread, a thread the agent closed, a Codex thread not loaded, a child past
// the limit) or updated an existing one. An error leaves the document
// unchanged.
// A Codex thread object.
Result<bool> add_child_thread(Session& session, const nlohmann::json& thread);
// A Copilot session event about a sub-agent.
Result<bool> add_copilot_child_thread(Session& session, const nlohmann::json& event);

}  // namespace tidewharf
