#pragma once
// Runs the scripted fake agent as a real child process behind a JsonProcess
// and keeps what the channel reports: notifications, the exit report, and
// the fake's own log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_process/json_process.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"
#include "support/eventually.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::testing_support {

inline std::vector<std::string> fake_arguments(ProcessProtocol protocol) {
  switch (protocol) {
    case ProcessProtocol::ClaudeStream: return {"--print", "--input-format", "stream-json"};
    case ProcessProtocol::JsonRpcContentLength: return {"--headless", "--stdio", "--no-auto-update"};
    case ProcessProtocol::JsonRpcLines: return {"app-server"};
  }
  return {};
}

struct ExitReport {
  ExitOutcome outcome;
  std::string diagnostics;
};

struct Observed {
  std::vector<nlohmann::json> notifications;
  std::optional<ExitReport> exit;
  // Belongs to the runtime of one FakeAgent::run and goes with it.
  std::optional<Notifier> changed;

  Task<void> wait_for_change() { co_await changed->wait(); }
  void notify() {
    if (changed) changed->notify_all();
  }

  // Waits, change by change, until `holds()` is true; false once kPatience
  // has passed without it, so that an agent that never reports fails the
  // test instead of hanging it.
  template <class Condition>
  Task<bool> changes_until(Condition holds) {
    using namespace asio::experimental::awaitable_operators;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!holds()) {
      const auto left = give_up - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
      co_await (wait_for_change() || sleep_for(left));
    }
    co_return true;
  }
};

// Waits for the process's exit report. Without one the test fails here and
// ends (the caller reads the report next).
inline Task<void> exit_reported(Observed& observed) {
  const auto exited = [&observed] { return observed.exit.has_value(); };
  if (!co_await observed.changes_until(exited)) {
    ADD_FAILURE() << "The agent process reported no exit within " << kPatience.count() << " seconds.";
    throw std::runtime_error("no exit report");
  }
}

class FakeAgent {
 public:
  // Writes the scenario and names it (and the log) in the environment that
  // the next child inherits.
  void script(const nlohmann::json& steps) {
    std::ofstream(scratch_.path / "scenario.json") << steps.dump();
    ::setenv("TIDEWHARF_FAKE_SCENARIO", (scratch_.path / "scenario.json").c_str(), 1);
    ::setenv("TIDEWHARF_FAKE_LOG", (scratch_.path / "log.jsonl").c_str(), 1);
  }

  Result<platform::ChildProcess> spawn(ProcessProtocol protocol) {
    platform::SpawnOptions options{TIDEWHARF_FAKE_AGENT_BIN, fake_arguments(protocol), scratch_.path};
    return platform::spawn_child(Runtime::current().context().get_executor(), options);
  }

  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> events;
    std::ifstream file(scratch_.path / "log.jsonl");
    for (std::string line; std::getline(file, line);) events.push_back(nlohmann::json::parse(line));
    return events;
  }

  // The messages the fake read, in order.
  std::vector<nlohmann::json> received() const {
    std::vector<nlohmann::json> messages;
    for (auto& event : log()) {
      if (event["event"] == "received") messages.push_back(event["message"]);
    }
    return messages;
  }

  std::string stdin_bytes() const {
    std::ifstream file(scratch_.path / "log.jsonl.stdin", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  const std::filesystem::path& directory() const { return scratch_.path; }

  // Runs a coroutine test body on a fresh runtime, as run_async does.
  template <class F>
  void run(F body) {
    Runtime runtime;
    observed->changed.emplace();
    runtime.block_on(body());
    observed->changed.reset();
  }

  // Starts the fake behind a JsonProcess that records what it reports. Each
  // notification is recorded, then handed to `handle` when given; otherwise
  // it counts as handled at once.
  std::shared_ptr<JsonProcess> start(ProcessProtocol protocol, const nlohmann::json& steps,
                                     RequestHandler request_handler, MessageCallback handle = {}) {
    script(steps);
    auto child = spawn(protocol);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().display());
    if (!child) return nullptr;
    auto started = start_json_process(
        std::move(*child), protocol, std::move(request_handler),
        [observed = observed, handle = std::move(handle)](nlohmann::json message, std::size_t bytes) -> Task<void> {
          observed->notifications.push_back(message);
          observed->notify();
          if (handle) return handle(std::move(message), bytes);
          return {};
        },
        [observed = observed](ExitOutcome outcome, std::string diagnostics) {
          observed->exit.emplace(ExitReport{std::move(outcome), std::move(diagnostics)});
          observed->notify();
        });
    EXPECT_TRUE(started.ok());
    return started ? std::move(*started) : nullptr;
  }

  std::shared_ptr<Observed> observed = std::make_shared<Observed>();

 private:
  TemporaryDirectory scratch_{"tidewharf-fake"};
};

// Answers every request with -32601, as a process that serves no session does.
inline RequestHandler refuse_requests() {
  return [](nlohmann::json) -> Task<AgentAnswer> {
    return []() -> Task<AgentAnswer> { co_return AgentAnswer::error(agent_error_object(-32601, "No.")); }();
  };
}

inline std::optional<std::uint32_t> exit_code_of(const ExitReport& report) {
  if (auto* status = std::get_if<ExitStatus>(&report.outcome); status && status->signal == 0) {
    return status->code;
  }
  return std::nullopt;
}

}  // namespace tidewharf::testing_support
