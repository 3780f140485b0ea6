// How long a browser waits from its create_session request to the first
// session.patch, the whole document of the new session: the server makes the
// working directory, launches the agent (the fake agent playing Codex, as a
// real child process), completes the handshake and opens the conversation.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/test_server.hpp"
#include "support/scoped_limits.hpp"

namespace {

using nlohmann::json;
using namespace tidewharf;

#ifdef TIDEWHARF_FAKE_AGENT_BIN

void create_to_document(benchmark::State& state) {
  const auto scratch = std::filesystem::temp_directory_path() / ("tidewharf-bench-sessions-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  std::ofstream(scratch / "scenario.json") << json::array({{{"serve", json::object()}}}).dump();
  ::setenv("TIDEWHARF_CODEX", TIDEWHARF_FAKE_AGENT_BIN, 1);
  ::setenv("TIDEWHARF_FAKE_SCENARIO", (scratch / "scenario.json").c_str(), 1);
  ::unsetenv("TIDEWHARF_FAKE_LOG");

  // A tab that closes lets its session go at once, so agents do not pile up.
  testing_support::ScopedLimits close_at_once("idle_close_delay=0ms");
  {
    testing_support::TestServer server;
    const std::string request =
        json{{"jsonrpc", "2.0"},
             {"id", 1},
             {"method", "create_session"},
             {"params", {{"agent_id", "codex"}, {"cwd", (scratch / "work").string()}}}}
            .dump();
    for (auto _ : state) {
      testing_support::WsClient browser(server.port());
      browser.send_text(request);
      auto [reply_error, reply] = browser.read();
      auto [patch_error, patch] = browser.read();
      if (reply_error || patch_error || reply.find("session_id") == std::string::npos ||
          patch.find("session.patch") == std::string::npos) {
        state.SkipWithError("the session did not start");
        break;
      }
      state.PauseTiming();
      browser.close();
      state.ResumeTiming();
    }
  }
  std::filesystem::remove_all(scratch);
}
BENCHMARK(create_to_document)->Name("session/create_to_document")->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

}  // namespace
