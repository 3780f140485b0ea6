// What one streamed Claude Code text chunk costs from handle_agent_message to
// the patch in three browsers' queues. Chunks arrive many times a second
// during an answer, so the cost must not follow the size of the thread: the
// chunk is appended where it belongs and only the small patch is written.

#include <benchmark/benchmark.h>

#include <string>

#include "agent_message_bench.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using bench::kConversation;

// A thread of `count` messages, tools and texts of a few hundred bytes, whose
// last one receives the streamed text.
Session streaming_session(int count) {
  Session session = bench::session_in_turn(Agent::ClaudeCode, agent_state::Running{});
  json& messages = bench::main_messages(session);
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
  claude_protocol(session).streaming_message_id = "streamed";
  return session;
}

void claude_text_delta(benchmark::State& state) {
  const json delta{{"type", "stream_event"},
                   {"session_id", kConversation},
                   {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "chunk "}}}}}};
  bench::measure_agent_message(state, streaming_session(static_cast<int>(state.range(0))), delta);
  state.SetLabel(std::to_string(state.range(0)) + " messages");
}
BENCHMARK(claude_text_delta)->Name("translate/claude_text_delta")->Arg(10)->Arg(100);

}  // namespace
}  // namespace tidewharf
