#include "agent/detect_agents.hpp"

#include "agent/agent_traits.hpp"
#include "platform/path_text.hpp"
#include "platform/program_search.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;

std::vector<std::string> agent_program_candidates(Agent agent) {
  // A program name that is not text names nothing to search for.
  std::string program = platform::path_text(agent_program(agent)).value_or("");
  std::string search_path = platform::environment_variable("PATH").value_or("");
  return platform::program_candidates(program, search_path, platform::kHostSearchPathStyle);
}

Task<bool> is_executable_file(std::filesystem::path path) {
  auto look = [path = std::move(path)] { return platform::is_runnable_file(path); };
  // A file that cannot be examined is not one to run.
  auto runnable = co_await run_blocking(std::move(look));
  co_return runnable.ok() && *runnable;
}

Task<std::optional<std::filesystem::path>> find_agent_executable(Agent agent) {
  for (const auto& candidate : agent_program_candidates(agent)) {
    auto path = platform::path_from_text(candidate);
    if (co_await is_executable_file(path)) co_return path;
  }
  co_return std::nullopt;
}

Task<std::vector<Agent>> detect_agents() {
  auto [claude, codex] =
      co_await (find_agent_executable(Agent::ClaudeCode) && find_agent_executable(Agent::Codex));
  std::vector<Agent> found;
  if (claude) found.push_back(Agent::ClaudeCode);
  if (codex) found.push_back(Agent::Codex);
  co_return found;
}

std::filesystem::path resolve_agent_program(Agent agent) {
  std::filesystem::path program = agent_program(agent);
  for (const auto& candidate : agent_program_candidates(agent)) {
    auto path = platform::path_from_text(candidate);
    if (platform::is_runnable_file(path)) {
      program = std::move(path);
      break;
    }
  }
  if (program.is_relative()) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(program, error);
    if (!error) program = std::move(absolute);
  }
  return program;
}

}  // namespace tidewharf
