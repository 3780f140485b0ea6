// What refreshing the status flags costs after a change that moves none of
// them, the common case: it runs after almost every change of a session, so
// it must compare without publishing and stay cheap as threads and messages
// accumulate.

#include <benchmark/benchmark.h>

#include <string>

#include "session/session_document.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

Session running_session(int threads, int messages) {
  auto created = create_session_document(Agent::Codex, "main");
  Session session = std::move(created).value();
  session.agent_state = agent_state::Running{"turn-1"};
  json tool = {{"id", "m"}, {"role", "assistant"}, {"type", "tool"}, {"needs_approval", false},
               {"running", false}, {"completed", true}, {"rejected", false}, {"cancelled", false},
               {"failed", false}};
  auto fill = [&](json& thread) {
    for (int m = 0; m < messages; ++m) thread["messages"].push_back(tool);
  };
  fill(session.document["threads"]["main"]);
  for (int t = 1; t < threads; ++t) {
    json thread = build_thread(std::string("main"), "worker " + std::to_string(t));
    thread["is_active"] = t % 2 == 0;
    fill(thread);
    std::string id = "child-" + std::to_string(t);
    codex_protocol(session).thread_turns[id] = "turn-" + std::to_string(t);
    session.document["threads"][id] = std::move(thread);
  }
  (void)refresh_status_flags(session);
  return session;
}

void refresh_without_changes(benchmark::State& state) {
  Session session = running_session(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto refreshed = refresh_status_flags(session);
    benchmark::DoNotOptimize(refreshed);
  }
  state.SetLabel(std::to_string(state.range(0)) + " threads x " + std::to_string(state.range(1)) + " messages");
}
BENCHMARK(refresh_without_changes)->Name("status_flags/refresh_unchanged")->Args({1, 10})->Args({1, 1000})->Args({20, 100})->Args({100, 1000});

}  // namespace
}  // namespace tidewharf
