#include "agent/detect_agents.hpp"

#include <exception>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "agent/agent_traits.hpp"
#include "platform/path_text.hpp"
#include "platform/program_search.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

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
  auto executor = co_await asio::this_coro::executor;
  using Lookup = decltype(asio::co_spawn(executor, find_agent_executable(Agent{}), asio::deferred));
  std::vector<Agent> kinds;
  std::vector<Lookup> lookups;
  for (Agent agent : kAllAgents) {
    if (!agent_traits(agent).detected) continue;
    kinds.push_back(agent);
    lookups.push_back(asio::co_spawn(executor, find_agent_executable(agent), asio::deferred));
  }
  // Side by side; the first lookup to fail cancels the others and its
  // failure is the result.
  auto [order, failures, paths] = co_await asio::experimental::make_parallel_group(std::move(lookups))
                                      .async_wait(asio::experimental::wait_for_one_error(), use_awaitable);
  for (std::size_t index : order) {
    if (failures[index]) std::rethrow_exception(failures[index]);
  }
  std::vector<Agent> found;
  for (std::size_t index = 0; index < kinds.size(); ++index) {
    if (paths[index]) found.push_back(kinds[index]);
  }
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
