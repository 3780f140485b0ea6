#pragma once
// The `session.` methods that act on an open session at once, on the
// server's thread, before the reply goes out: their parameters are checked,
// the session is found and the session operation is called. The reply means
// accepted, not done: what the operation changes reaches the subscribers as
// patches.

#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// session.queue_message: reads the message, checks its text and images,
// finds the session and queues it. The result is {"success": true};
// failures carry the text of the -32602 reply.
Result<nlohmann::json> queue_message_request(const nlohmann::json& params);

// session.mark_read and session.unqueue_message. The result is null.
Result<nlohmann::json> mark_read_request(const nlohmann::json& params);
Result<nlohmann::json> unqueue_message_request(const nlohmann::json& params);

}  // namespace tidewharf
