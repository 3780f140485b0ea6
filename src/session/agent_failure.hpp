#pragma once
// How a session's agent comes to an end: a failure of the session's own work
// (report_agent_failure, the one failure sink of the session and the
// translation and configuration code), the start of every shutdown
// (fail_pending_operations) and the end of the agent process
// (handle_agent_exit), and the end of a start that found nothing saved to open
// (end_never_saved, end_saved_not_found). Only these, and closing, move a
// session to Closing or Exited. None of them reports to a caller: what cannot
// be published is logged.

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

// What a session shows, and a message queued on it is refused with, once its
// agent has been found to hold nothing under the session's conversation id:
// the agents save a conversation only from its first prompt on, so a session
// closed before it had one (the server restarted, or it idled out) has
// nothing to open again.
inline constexpr std::string_view kNeverSavedText =
    "This session was never saved: the agent keeps a conversation only once it has had a prompt. "
    "Start a new session in its folder to go on.";

// Whether the failure of a resumed start says that the agent holds nothing
// under the conversation id (a missing Claude Code transcript, Codex's
// missing rollout), rather than that something broke.
bool finds_nothing_saved(const Error& failure) noexcept;

// Ends a session whose start found nothing saved while the page that opened
// it knew that it never had a prompt (Session::opened_unprompted): no failure
// to log or to relaunch from, only kNeverSavedText on the main thread and the
// document's never_saved set, which tells that page to start a new
// conversation in the session's folder in its place. The queue keeps what
// waits in it, for the page to carry over.
void end_never_saved(Session& session);

// Whether the session's start found nothing saved (end_never_saved).
bool is_never_saved(const Session& session);

// What a session shows when its start found nothing saved and nobody can say
// that it never had a prompt: the folder the agent looked in, and the way
// back. Its files may lie in another store for now (the server was started
// with another CLAUDE_CONFIG_DIR or CODEX_HOME) or have been moved away.
std::string saved_not_found_text(Agent agent);

// Ends a session whose start found nothing saved (`failure`) while nobody
// vouched that it never had a prompt: nothing broke, so only a warning with
// the agent's own words is logged, but nothing is given up either. The main
// thread shows saved_not_found_text, never_saved stays false, the queue
// waits, and a relaunch looks again.
void end_saved_not_found(Session& session, const Error& failure);

// "The codex agent process terminated with exit code: 1." and the like.
std::string agent_exit_text(Agent agent, const ExitOutcome& outcome);

}  // namespace tidewharf
