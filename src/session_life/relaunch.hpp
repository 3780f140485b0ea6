#pragma once
// Starting a session's agent again after its process ended, or for the first
// time for a session opened by a subscription; and opening such a session.

#include <memory>
#include <string>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"
#include "session_life/run_session.hpp"

namespace tidewharf {

// Starts run_agent_task when the session waits for an agent (Starting or
// Exited, no process, no start-up running, no close in progress); does
// nothing otherwise. Failures show on the session.
void relaunch(const std::shared_ptr<Session>& session, StartupOptions options = {});

// A new session record for a saved conversation, its agent being started
// with `options`; `unprompted` when the page that opens it knows it never
// had a prompt (Session::opened_unprompted). Fails with "The conversation ID
// must be nonempty." for an empty id.
Result<std::shared_ptr<Session>> open_session(Agent agent, std::string conversation_id, StartupOptions options = {},
                                              bool unprompted = false);

}  // namespace tidewharf
