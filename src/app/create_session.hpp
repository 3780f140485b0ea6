#pragma once
// create_session: a new conversation with an agent in a working directory
// that the browser names; the browser that asked becomes the new session's
// first subscriber.

#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "app/request_id.hpp"
#include "app/connection_list.hpp"
#include "runtime/asio.hpp"

namespace tidewharf {

// The task that answers the `create_session` request `request_id` with
// {"session_id": ...} or the failure that prevented the start. When the
// browser has gone or shutdown has begun by then, nothing is answered and a
// started session is closed at once.
Task<void> create_session(Agent agent, std::string working_directory, RequestId request_id,
                          ClientConnection connection);

}  // namespace tidewharf
