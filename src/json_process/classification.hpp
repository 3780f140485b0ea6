#pragma once
// What one message of the agent is: a reply to one of our requests, a
// request of its own, a notification, or (Claude Code) the cancellation of
// one of its requests. Classification also checks that the message is a
// well-formed message of the process's dialect.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "json_process/process_protocol.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct ReplyMessage {
  // Decimal text of the id; none for a JSON-RPC id that cannot be ours.
  std::optional<std::string> key;
  Result<nlohmann::json> outcome;
};

struct RequestMessage {
  // Compact JSON text of a JSON-RPC id (so 7 and "7" differ), or the Claude
  // Code request_id.
  std::string key;
  nlohmann::json id;       // as received
  nlohmann::json message;  // the whole message
};

struct NotificationMessage {
  nlohmann::json message;
};

struct CancelRequestMessage {
  std::string key;
  nlohmann::json message;
};

using IncomingMessage =
    std::variant<ReplyMessage, RequestMessage, NotificationMessage, CancelRequestMessage>;

Result<IncomingMessage> classify_message(std::string_view text, ProcessProtocol protocol);

}  // namespace tidewharf
