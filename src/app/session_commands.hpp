#pragma once
// The `session.` methods that act on an open session at once, on the
// server's thread, before the reply goes out: their parameters are checked,
// the session is found and the session operation is called. The reply means
// accepted, not done: what the operation changes reaches the subscribers as
// patches. A failure carries the text of the -32602 reply (the first failing
// parameter check's, or the session lookup's) and changes nothing.

#include <nlohmann/json.hpp>

#include "app/send_reply.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// session.queue_message: reads the message, checks its text and images,
// finds the session and queues it. The result is {"success": true}; a
// failed check is -32602, and a message the session's queue has no room for
// is -32000 (refused by the session's state): the browser may send it again
// once the agent has taken what waits.
RpcOutcome queue_message_request(const nlohmann::json& params);

// The others' result is null.
Result<nlohmann::json> mark_read_request(const nlohmann::json& params);
Result<nlohmann::json> unqueue_message_request(const nlohmann::json& params);

// session.stop, session.resume, session.relaunch and session.tool_respond.
// The result is null, whatever the session made of the control. A relaunched
// agent starts in the turn of the browser that asked (`requester`) among the
// agents it starts.
Result<nlohmann::json> stop_request(const nlohmann::json& params);
Result<nlohmann::json> resume_request(const nlohmann::json& params);
Result<nlohmann::json> relaunch_request(const nlohmann::json& params, const ClientConnection& requester);
Result<nlohmann::json> tool_respond_request(const nlohmann::json& params);

}  // namespace tidewharf
