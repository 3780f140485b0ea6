#include "session/session_loop.hpp"

namespace tidewharf {

// Queue dispatch comes with its own change; until then queued messages wait.
void dispatch_queued_message(Session& session) { (void)session; }

}  // namespace tidewharf
