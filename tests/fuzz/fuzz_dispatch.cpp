// One browser frame's text through the JSON-RPC dispatch: whatever the text,
// the server answers with well-formed JSON-RPC 2.0 (or, for a notification,
// with nothing) and never stops.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/close_all_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "fuzz_support.hpp"
#include "runtime/spawn_task.hpp"

using namespace tidewharf;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::scratch_home();
  fuzzing::runtime();
  // Sessions that the input opened (a subscription opens one) are closed, so
  // that no input runs against what earlier ones left behind.
  spawn_task(close_all_sessions());
  fuzzing::run_ready_tasks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [connection, outgoing] = open_client_connection();
  dispatch_request(connection, text);
  fuzzing::run_ready_tasks();
  while (auto reply = outgoing.try_receive()) {
    const std::string& reply_text = **reply;
    auto parsed = nlohmann::json::parse(reply_text, nullptr, false);
    fuzzing::check(parsed.is_object(), "a reply is a JSON object", reply_text);
    // Replies and the server's own notifications both name the protocol.
    fuzzing::check(parsed.value("jsonrpc", "") == "2.0", "a reply names JSON-RPC 2.0", reply_text);
    if (parsed.contains("method")) continue;
    fuzzing::check(parsed.contains("id"), "a reply carries the request's id", reply_text);
    fuzzing::check(parsed.contains("result") != parsed.contains("error"), "a reply holds a result or an error",
                   reply_text);
    if (parsed.contains("error")) {
      const auto& error = parsed["error"];
      fuzzing::check(error.is_object() && error["code"].is_number_integer() && error["message"].is_string(),
                     "an error has a code and a message", reply_text);
    }
  }
  // Sessions that the input opened (a subscription opens one) are closed, so
  // that no input runs against what earlier ones left behind.
  spawn_task(close_all_sessions());
  fuzzing::run_ready_tasks();
  return 0;
}
