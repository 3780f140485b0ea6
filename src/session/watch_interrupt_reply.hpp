#pragma once
// The reply of the one request that stop sends without a pending operation:
// the Claude Code interrupt.

#include <memory>

#include "json_process/json_process.hpp"
#include "runtime/asio.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Drops a result; a refusal of a session that still exists, or no answer
// within the request's limit, is reported as "Could not stop Claude Code. "
// and the error, which ends the agent. Never keeps the session alive.
Task<void> watch_interrupt_reply(std::weak_ptr<Session> session, ReplyReceiver reply);

}  // namespace tidewharf
