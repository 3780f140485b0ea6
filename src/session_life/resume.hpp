#pragma once
// Continuing a conversation that was interrupted.

#include "session/session.hpp"

namespace tidewharf {

// When the session is idle and shows it can continue: queues "Continue" when
// the queue is empty, else sends the queue again from its first entry,
// clearing the main thread's error. Failures show on the session.
void resume(Session& session);

}  // namespace tidewharf
