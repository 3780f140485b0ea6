// What one Codex command-output piece costs from handle_agent_message to the
// patch in three browsers' queues. A long build streams thousands of pieces;
// each must cost the same whether the command has written nothing yet or a
// megabyte: the piece is appended and only the small patch is written.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_messages/handle_agent_message.hpp"
#include "runtime/runtime.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::shared_ptr<Session> running_command(std::size_t held_output) {
  Session session = std::move(create_session_document(Agent::Codex, kConversation)).value();
  session.agent_state = agent_state::Running{"turn-1"};
  session.document["unread"] = true;
  json& messages = session.document["threads"][kConversation]["messages"];
  messages.push_back({{"id", "cmd"}, {"role", "assistant"}, {"type", "tool"}, {"name", "command"},
                      {"command", "make"}, {"output", std::string(held_output, 'o')}, {"running", true}});
  session.message_turns[{kConversation, "cmd"}] = "turn-1";
  return share_session(std::move(session));
}

void codex_output_delta(benchmark::State& state) {
  auto session = running_command(static_cast<std::size_t>(state.range(0)));
  std::vector<QueueReceiver<SharedText>> inboxes;
  for (int i = 0; i < 3; ++i) {
    auto [connection, inbox] = open_client_connection();
    add_subscriber(*session, connection);
    inboxes.push_back(std::move(inbox));
  }
  const json delta{{"method", "item/commandExecution/outputDelta"},
                   {"params", {{"threadId", kConversation}, {"turnId", "turn-1"}, {"itemId", "cmd"}, {"delta", "line of output\n"}}}};
  Runtime runtime;
  runtime.block_on([&]() -> Task<void> {
    for (auto _ : state) {
      AgentAnswer answer = co_await handle_agent_message(session, delta);
      benchmark::DoNotOptimize(answer);
      for (auto& inbox : inboxes) {
        while (auto text = inbox.try_receive()) benchmark::DoNotOptimize(*text);
      }
    }
  }());
  state.SetLabel(std::to_string(state.range(0)) + " bytes held");
}
BENCHMARK(codex_output_delta)->Name("translate/codex_output_delta")->Arg(0)->Arg(1 << 20);

}  // namespace
}  // namespace tidewharf
