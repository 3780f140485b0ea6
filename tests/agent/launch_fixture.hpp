#pragma once
// Launches the fake agent as each kind's program and keeps what the launch
// and the channel report.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/agent_traits.hpp"
#include "agent/launch_agent.hpp"
#include "json_process/fake_agent_harness.hpp"
#include "support/scoped_environment.hpp"

namespace tidewharf::testing_support {

struct LaunchRun {
  std::optional<Error> error;
  std::optional<std::string> conversation_id;
  nlohmann::json details;
  // The exit report had arrived when the failed launch returned.
  bool exit_reported_at_return = false;
};

struct LaunchOptions {
  std::optional<std::filesystem::path> working_directory;
  std::optional<std::string> resume_id;
  // Runs with the launched agent before the test ends its process.
  std::function<Task<void>(LaunchedAgent&)> then;
};

class LaunchFixture {
 public:
  // Makes the fake the program of every kind.
  LaunchFixture() {
    for (Agent agent : kAllAgents) environment.set(std::string(agent_traits(agent).override_variable), TIDEWHARF_FAKE_AGENT_BIN);
  }

  AgentCallbacks callbacks() {
    return AgentCallbacks{
        [observed = fake.observed](nlohmann::json message, std::size_t) -> Task<void> {
          observed->notifications.push_back(std::move(message));
          observed->notify();
          return []() -> Task<void> { co_return; }();
        },
        refuse_requests(),
        [observed = fake.observed](ExitOutcome outcome, std::string diagnostics) {
          observed->exit.emplace(ExitReport{std::move(outcome), std::move(diagnostics)});
          observed->notify();
        }};
  }

  // Plays {"serve": serve} as `agent` and launches it.
  LaunchRun launch(Agent agent, const nlohmann::json& serve, LaunchOptions options = {}) {
    fake.script(nlohmann::json::array({{{"serve", serve}}}));
    LaunchRun run;
    fake.run([&]() -> Task<void> {
      auto launched = co_await launch_agent(agent, options.working_directory, options.resume_id, callbacks());
      if (!launched) {
        run.error = std::move(launched).error();
        run.exit_reported_at_return = fake.observed->exit.has_value();
        co_return;
      }
      run.conversation_id = launched->conversation_id;
      run.details = launched->details;
      if (options.then) co_await options.then(*launched);
      auto cleanup = terminate(*launched->process);
      co_await cleanup.wait();
    });
    return run;
  }

  std::optional<nlohmann::json> start_event() const {
    for (auto& event : fake.log()) {
      if (event["event"] == "start") return event;
    }
    return std::nullopt;
  }

  // The arguments the fake was started with, its own name left out.
  std::vector<std::string> arguments() const {
    auto start = start_event();
    if (!start) return {};
    auto argv = (*start)["argv"].get<std::vector<std::string>>();
    argv.erase(argv.begin());
    return argv;
  }

  // The methods (Claude Code: request subtypes) of what the fake read.
  std::vector<std::string> received_methods() const {
    std::vector<std::string> methods;
    for (auto& message : fake.received()) {
      if (message.contains("method")) {
        methods.push_back(message["method"]);
      } else if (message.value("type", "") == "control_request") {
        methods.push_back(message["request"].value("subtype", ""));
      }
    }
    return methods;
  }

  // The parameters of the first message read with this method.
  nlohmann::json received_params(const std::string& method) const {
    for (auto& message : fake.received()) {
      if (message.value("method", "") == method) return message.value("params", nlohmann::json());
    }
    return nullptr;
  }

  // True when the fake was started and its process no longer exists.
  bool child_gone() const {
    auto start = start_event();
    if (!start) return false;
    pid_t pid = (*start)["pid"].get<pid_t>();
    return ::kill(pid, 0) == -1 && errno == ESRCH;
  }

  FakeAgent fake;
  ScopedEnvironment environment;
};

}  // namespace tidewharf::testing_support
