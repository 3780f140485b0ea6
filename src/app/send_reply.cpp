#include "app/send_reply.hpp"

namespace tidewharf {

std::string reply_text(const RequestId& id, const RpcOutcome& outcome) {
  // Every text in a reply is already valid UTF-8; replacing keeps writing
  // it from ever failing.
  auto write = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  // Written member by member, in sorted order, so that the id goes out as the
  // browser wrote it.
  if (const auto* error = std::get_if<RpcError>(&outcome)) {
    return R"({"error":)" + write(json{{"code", error->code}, {"message", error->message}}) + R"(,"id":)" +
           id.text() + R"(,"jsonrpc":"2.0"})";
  }
  return R"({"id":)" + id.text() + R"(,"jsonrpc":"2.0","result":)" + write(std::get<json>(outcome)) + "}";
}

void send_reply(const ClientConnection& connection, const RequestId& id, const RpcOutcome& outcome) {
  connection.send(reply_text(id, outcome));
}

}  // namespace tidewharf
