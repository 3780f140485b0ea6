#pragma once
// Stopping a running turn, of the whole session or of one child thread; the
// dialects' own stop requests are the rows of life_dialect.

#include <optional>
#include <string>

#include "session/session.hpp"

namespace tidewharf {

// No thread, or the main thread: interrupts the session's running turn in the
// agent's dialect and moves it to Stopping; anything but a running session
// is left as it is. Another thread: interrupts that thread's turn when the
// thread shows it can stop. Failures show on the session.
void stop(Session& session, const std::optional<std::string>& thread_id);

// The main thread's turn, once the session shows it Stopping; `turn_id` is
// the turn being stopped, when the agent has named it.
void interrupt_claude_turn(Session& session, const std::optional<std::string>& turn_id);
void interrupt_codex_session_turn(Session& session, const std::optional<std::string>& turn_id);
void abort_copilot_turn(Session& session, const std::optional<std::string>& turn_id);
void cancel_acp_turn(Session& session, const std::optional<std::string>& turn_id);

// A child thread that shows it can stop: its task is cancelled by its id
// (Copilot), or its running turn is interrupted (nothing when no turn of it
// is known).
void cancel_child_task(Session& session, const std::string& thread_id);
void interrupt_child_turn(Session& session, const std::string& thread_id);

}  // namespace tidewharf
