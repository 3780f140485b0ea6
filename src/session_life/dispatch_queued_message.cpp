#include "session/session_loop.hpp"

namespace tidewharf {

// The queue does not send anything yet: an entry stays queued until the
// dispatch of queued messages and commands is built here.
void dispatch_queued_message(Session&) {}

}  // namespace tidewharf
