#include "app/send_reply.hpp"

namespace tidewharf {

std::string reply_text(const json& id, const RpcOutcome& outcome) {
  json reply = {{"jsonrpc", "2.0"}, {"id", id}};
  if (const auto* error = std::get_if<RpcError>(&outcome)) {
    reply["error"] = {{"code", error->code}, {"message", error->message}};
  } else {
    reply["result"] = std::get<json>(outcome);
  }
  // Every text in a reply is already valid UTF-8; replacing keeps writing
  // it from ever failing.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

void send_reply(const ClientConnection& connection, const json& id, const RpcOutcome& outcome) {
  connection.send(reply_text(id, outcome));
}

}  // namespace tidewharf
