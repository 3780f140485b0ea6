#pragma once
// Stopping a running turn, of the whole session or of one child thread.

#include <optional>
#include <string>

#include "session/session.hpp"

namespace tidewharf {

// No thread, or the main thread: interrupts the session's running turn in the
// agent's dialect and moves it to Stopping; anything but a running session
// is left as it is. Another thread: interrupts that thread's turn when the
// thread shows it can stop. Failures show on the session.
void stop(Session& session, const std::optional<std::string>& thread_id);

}  // namespace tidewharf
