// Any sequence of agent messages, in any dialect, into a session document:
// the server never stops, and every browser that follows the session's
// patches ends with the document the session holds.
//
// Input: the first byte picks the agent kind; each following line is one
// message (lines that are not JSON are skipped, as the process reader would
// never hand them on).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_messages/handle_agent_message.hpp"
#include "fuzz_support.hpp"
#include "json_patch/apply_patch.hpp"
#include "runtime/spawn_task.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session/status_flags.hpp"
#include "support/patch_operations.hpp"

using namespace tidewharf;

namespace {

constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

Task<void> handle(std::shared_ptr<Session> session, nlohmann::json message) {
  co_await handle_agent_message(std::move(session), std::move(message));
}

std::string shown(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 2000);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::scratch_home();
  fuzzing::runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Agent agent = kAllAgents[data[0] % std::size(kAllAgents)];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto created = create_session_document(agent, kConversation);
  fuzzing::check(created.ok(), "a new session document is made");
  auto session = share_session(std::move(created).value());
  session->agent_state = agent_state::Running{};
  fuzzing::check(publish_patch(*session, {replace_op("/is_loading", false), replace_op("/is_loading_threads", false)}).ok(),
                 "the session leaves loading");
  fuzzing::check(refresh_status_flags(*session).ok(), "the flags are refreshed");

  auto [connection, receiver] = open_client_connection();
  auto& inbox = receiver;
  add_subscriber(*session, connection);
  nlohmann::json mirror = session->document;

  auto follow = [&] {
    while (auto text = inbox.try_receive()) {
      const auto notice = nlohmann::json::parse(**text);
      const auto& patch = notice["params"]["patch"];
      if (patch.is_null()) continue;  // the session's end
      auto operations = testing_support::operations_from(patch);
      fuzzing::check(operations.has_value(), "a patch is a list of well-formed operations", shown(notice));
      fuzzing::check(apply_patch(mirror, *operations).ok(), "a browser can apply every patch", shown(patch));
    }
  };

  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    auto message = nlohmann::json::parse(input.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (message.is_discarded()) continue;
    spawn_task(handle(session, std::move(message)));
    fuzzing::run_ready_tasks();
    follow();
  }
  // Whatever still waits for the user is given up, as a stop would.
  answer_pending_permissions(*session, std::nullopt, std::nullopt);
  fuzzing::run_ready_tasks();
  follow();
  fuzzing::check(mirror == session->document, "the browser's document is the session's", shown(session->document));
  session->agent_state = agent_state::Exited{};
  return 0;
}
