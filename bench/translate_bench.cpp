// What one streamed Claude Code text chunk costs from handle_agent_message to
// the patch in three browsers' queues. Chunks arrive many times a second
// during an answer, so the cost must not follow the size of the thread: the
// chunk is appended where it belongs and only the small patch is written.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_messages/handle_agent_message.hpp"
#include "runtime/runtime.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A thread of `count` messages, tools and texts of a few hundred bytes, whose
// last one receives the streamed text.
std::shared_ptr<Session> streaming_session(int count) {
  Session session = std::move(create_session_document(Agent::ClaudeCode, kConversation)).value();
  session.agent_state = agent_state::Running{};
  session.document["unread"] = true;
  json& messages = session.document["threads"][kConversation]["messages"];
  for (int i = 0; i < count; ++i) {
    const std::string id = "m" + std::to_string(i);
    if (i % 2 == 0) {
      messages.push_back({{"id", id}, {"role", "assistant"}, {"type", "text"}, {"text", std::string(300, 'w')},
                          {"images", json::array()}});
    } else {
      messages.push_back({{"id", id}, {"role", "assistant"}, {"type", "tool"}, {"name", "command"},
                          {"command", "ls -l"}, {"output", std::string(400, 'o')}, {"completed", true}});
    }
  }
  messages.back() = {{"id", "streamed"}, {"role", "assistant"}, {"type", "text"}, {"text", ""}, {"images", json::array()}};
  session.streaming_message_id = "streamed";
  return share_session(std::move(session));
}

void claude_text_delta(benchmark::State& state) {
  auto session = streaming_session(static_cast<int>(state.range(0)));
  std::vector<QueueReceiver<SharedText>> inboxes;
  for (int i = 0; i < 3; ++i) {
    auto [connection, inbox] = open_client_connection();
    add_subscriber(*session, connection);
    inboxes.push_back(std::move(inbox));
  }
  const json delta{{"type", "stream_event"},
                   {"session_id", kConversation},
                   {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "chunk "}}}}}};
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
  state.SetLabel(std::to_string(state.range(0)) + " messages");
}
BENCHMARK(claude_text_delta)->Name("translate/claude_text_delta")->Arg(10)->Arg(100);

}  // namespace
}  // namespace tidewharf
