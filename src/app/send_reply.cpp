#include "app/send_reply.hpp"

#include "runtime/json_text.hpp"

namespace tidewharf {

std::string reply_text(const json& id, const RpcOutcome& outcome) {
  json reply = {{"jsonrpc", "2.0"}, {"id", id}};
  if (const auto* error = std::get_if<RpcError>(&outcome)) {
    reply["error"] = {{"code", error->code}, {"message", error->message}};
  } else {
    reply["result"] = std::get<json>(outcome);
  }
  return json_text(reply);
}

void send_reply(const ClientConnection& connection, const json& id, const RpcOutcome& outcome) {
  connection.send(reply_text(id, outcome));
}

}  // namespace tidewharf
