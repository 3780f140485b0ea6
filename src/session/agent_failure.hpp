#pragma once
// How a session's agent comes to an end: a failure of the session's own work
// (report_agent_failure, the one failure sink of the session and the
// translation and configuration code), the start of every shutdown
// (fail_pending_operations) and the end of the agent process
// (handle_agent_exit). Only these, and closing, move a session to Closing or
// Exited. None of them reports to a caller: what cannot be published is
// logged.

#include <string>
#include <string_view>

#include "json_process/exit_outcome.hpp"
#include "runtime/error.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Logs the failure, shows "The agent process failed. " and its text on the
// main thread (unless an ended session already shows an error there: the
// first reason stays) and fails the pending operations.
void report_agent_failure(Session& session, const Error& error);

// Cancels the open permission requests and, unless the agent has ended
// already, moves the session to Closing and shuts the agent down: terminates
// its process, or settles the exit at once when there is neither a process
// nor a start-up in progress.
void fail_pending_operations(Session& session);

// The agent process has ended: clears every thread's activity and running
// tools, drops the pending operations unanswered, moves the session to
// Exited and shows why on the main thread (unless the session was closed with
// its process taken).
void handle_agent_exit(Session& session, const ExitOutcome& outcome, std::string_view diagnostics);

// Shows `message` as the main thread's error.
void set_session_error(Session& session, std::string message);

// "The codex agent process terminated with exit code: 1." and the like.
std::string agent_exit_text(Agent agent, const ExitOutcome& outcome);

}  // namespace tidewharf
