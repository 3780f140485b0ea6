// How many small agent messages per second cross the process channel: read
// from the child's pipe, framed, classified and handed to their handler
// tasks. Agents stream thousands of such lines per turn.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "json_process/json_process.hpp"
#include "runtime/runtime.hpp"

namespace {

using nlohmann::json;
using namespace tidewharf;

#ifdef TIDEWHARF_FAKE_AGENT_BIN

Task<void> count(std::shared_ptr<long> handled) {
  ++*handled;
  co_return;
}

Task<AgentAnswer> refuse() { co_return AgentAnswer::error(agent_error_object(-32601, "No.")); }

void lines_throughput(benchmark::State& state) {
  const long messages = state.range(0);
  auto scenario = std::filesystem::temp_directory_path() /
                  ("tidewharf-bench-" + std::to_string(::getpid()) + ".json");
  json delta = {{"jsonrpc", "2.0"},
                {"method", "item/agentMessage/delta"},
                {"params", {{"threadId", "t-1"}, {"itemId", "i-7"}, {"delta", "Hello, wor"}}}};
  std::ofstream(scenario) << json::array({{{"flood", {{"count", messages}, {"message", delta}}}}, {{"exit", 0}}});
  ::setenv("TIDEWHARF_FAKE_SCENARIO", scenario.c_str(), 1);
  ::unsetenv("TIDEWHARF_FAKE_LOG");

  for (auto _ : state) {
    Runtime runtime;
    platform::SpawnOptions options{TIDEWHARF_FAKE_AGENT_BIN, {"app-server"}, std::nullopt};
    long handled = runtime.block_on([](platform::SpawnOptions options) -> Task<long> {
      auto handled = std::make_shared<long>(0);
      auto child = platform::spawn_child(co_await asio::this_coro::executor, options);
      if (!child) throw std::runtime_error(child.error().display());
      auto process = start_json_process(
          std::move(*child), ProcessProtocol::JsonRpcLines, [](json) { return refuse(); },
          [handled](json, std::size_t) { return count(handled); }, [](ExitOutcome, std::string) {});
      if (!process) throw std::runtime_error(process.error().display());
      // The fake exits after its last line; the clean-up completes once the
      // reader has handed every line to its handler and they have all run.
      auto cleanup = (*process)->cleanup;
      co_await cleanup.wait();
      co_return *handled;
    }(std::move(options)));
    if (handled != messages) state.SkipWithError("messages were lost");
  }
  state.SetItemsProcessed(state.iterations() * messages);
  std::filesystem::remove(scenario);
}
BENCHMARK(lines_throughput)->Name("process/lines_throughput")->Arg(200000)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
