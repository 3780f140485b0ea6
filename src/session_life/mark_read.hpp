#pragma once
// Clearing a session's unread mark when the browser has shown it.

#include "session/session.hpp"

namespace tidewharf {

// Publishes `unread` false when it is true; otherwise nothing. A failure ends
// the session's agent work, as every failure of the session does.
void mark_read(Session& session);

}  // namespace tidewharf
