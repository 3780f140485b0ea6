// The queue dispatch is built with the session's life (prompts per dialect,
// slash commands). Until then the queue does not move on by itself: a queued
// message waits, and the callers that let it continue are already in place.

#include "runtime/log.hpp"
#include "session/session_loop.hpp"

namespace tidewharf {

void dispatch_queued_message(Session&) {
  log::debug(log::Target::Session, "The queue dispatch is not built yet.");
}

}  // namespace tidewharf
