// What one Codex command-output piece costs from handle_agent_message to the
// patch in three browsers' queues. A long build streams thousands of pieces;
// each must cost the same whether the command has written nothing yet or a
// megabyte: the piece is appended and only the small patch is written.

#include <benchmark/benchmark.h>

#include <string>

#include "agent_message_bench.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using bench::kConversation;

void codex_output_delta(benchmark::State& state) {
  Session session = bench::session_in_turn(Agent::Codex, agent_state::Running{"turn-1"});
  bench::main_messages(session).push_back({{"id", "cmd"}, {"role", "assistant"}, {"type", "tool"}, {"name", "command"},
                                           {"command", "make"},
                                           {"output", std::string(static_cast<std::size_t>(state.range(0)), 'o')},
                                           {"running", true}});
  session.message_turns[{kConversation, "cmd"}] = "turn-1";
  const json delta{{"method", "item/commandExecution/outputDelta"},
                   {"params", {{"threadId", kConversation}, {"turnId", "turn-1"}, {"itemId", "cmd"}, {"delta", "line of output\n"}}}};
  bench::measure_agent_message(state, std::move(session), delta);
  state.SetLabel(std::to_string(state.range(0)) + " bytes held");
}
BENCHMARK(codex_output_delta)->Name("translate/codex_output_delta")->Arg(0)->Arg(1 << 20);

}  // namespace
}  // namespace tidewharf
