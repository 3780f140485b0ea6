#include "app/send_reply.hpp"

#include "runtime/json_text.hpp"

namespace tidewharf {

std::string reply_text(const RequestId& id, const RpcOutcome& outcome) {
  auto write = [](const json& value) { return json_text(value); };
  // Written member by member, in sorted order, so that the id goes out as the
  // browser wrote it.
  if (const auto* error = std::get_if<RpcError>(&outcome)) {
    return R"({"error":)" + write(json{{"code", error->code}, {"message", error->message}}) + R"(,"id":)" +
           id.text() + R"(,"jsonrpc":"2.0"})";
  }
  return R"({"id":)" + id.text() + R"(,"jsonrpc":"2.0","result":)" + write(std::get<json>(outcome)) + "}";
}

void send_reply(const ClientConnection& connection, const RequestId& id, const RpcOutcome& outcome) {
  connection.send_requested(reply_text(id, outcome));
}

}  // namespace tidewharf
