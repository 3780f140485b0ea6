#pragma once
// Closing a session, and the last word to its subscribers when its record
// is released.

#include <memory>

#include "runtime/shared_future.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Shuts the agent down (fail_pending_operations), takes the start-up task
// and the process out of the session and returns the session's one close
// future, which completes once the start-up has ended and the process has
// been terminated and cleaned up (the process channel bounds that wait).
// Every later call returns the same future and changes nothing.
SharedFuture<Done> close_session(Session& session);

// Fails the pending operations and sends every subscriber the `null` patch
// that ends the session's tab.
void close_session_notice(Session& session);

// The shared record of a session: its `self_handle` points at it, and when
// the last owner lets it go, close_session_notice runs before the record is
// destroyed.
std::shared_ptr<Session> share_session(Session session);

}  // namespace tidewharf
