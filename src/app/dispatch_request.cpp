#include "app/dispatch_request.hpp"

#include "app/send_reply.hpp"

namespace tidewharf {

// No method is served yet: every request is answered "not available" with its
// own id when it carries a usable one. The method table replaces this body.
void dispatch_request(const ClientConnection& connection, std::string_view text) {
  json id = nullptr;
  json message = json::parse(text, nullptr, false);
  if (message.is_object()) {
    auto found = message.find("id");
    if (found != message.end() && (found->is_string() || found->is_number())) id = *found;
  }
  send_reply(connection, id, RpcError{-32601, "The requested method is not available."});
}

}  // namespace tidewharf
