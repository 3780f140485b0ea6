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

namespace {

// The first candidate that is an executable file. Blocking; a candidate that
// cannot be examined is not one to run.
std::optional<std::filesystem::path> first_runnable_candidate(Agent agent) {
  for (const auto& candidate : agent_program_candidates(agent)) {
    auto path = platform::path_from_text(candidate);
    bool runnable = false;
    try {
      runnable = platform::is_runnable_file(path);
    } catch (const std::exception&) {
    }
    if (runnable) return path;
  }
  return std::nullopt;
}

}  // namespace

Task<std::optional<std::filesystem::path>> find_agent_executable(Agent agent) {
  // One job for the whole search: a long search path takes one turn on the
  // pool, not one per directory.
  auto look = [agent] { return first_runnable_candidate(agent); };
  auto found = co_await run_blocking(std::move(look));
  co_return found ? std::move(*found) : std::nullopt;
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
  std::filesystem::path program = first_runnable_candidate(agent).value_or(agent_program(agent));
  if (program.is_relative()) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(program, error);
    if (!error) program = std::move(absolute);
  }
  return program;
}

}  // namespace tidewharf
