#pragma once
// Replies to browser requests: RpcError and send_reply.

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/request_id.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

using json = nlohmann::json;

// A failure reported to the browser.
struct RpcError {
  std::int32_t code;
  std::string message;
};

using RpcOutcome = std::variant<json, RpcError>;

// The reply text: compact JSON, keys sorted ("error", "id", "jsonrpc" or
// "id", "jsonrpc", "result").
std::string reply_text(const RequestId& id, const RpcOutcome& outcome);

// Queues the reply on the connection; discarded when the connection has ended.
void send_reply(const ClientConnection& connection, const RequestId& id, const RpcOutcome& outcome);

}  // namespace tidewharf
