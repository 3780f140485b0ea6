#include "agent/detect_agents.hpp"

#include "agent/agent_catalogue.hpp"
#include "platform/program_search.hpp"
#include "runtime/run_blocking.hpp"

#include <boost/system/system_error.hpp>

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;

namespace {

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::vector<std::string> agent_program_candidates(Agent agent) {
  std::string program = utf8_text(agent_program(agent));
  std::string search_path = platform::environment_variable("PATH").value_or("");
  return platform::program_candidates(program, search_path, platform::kHostSearchPathStyle);
}

Task<bool> is_executable_file(std::filesystem::path path) {
  auto look = [path = std::move(path)] { return platform::is_runnable_file(path); };
  try {
    co_return co_await run_blocking(std::move(look));
  } catch (const boost::system::system_error&) {
    throw;  // cancelled: the caller stops searching
  } catch (const std::exception&) {
    co_return false;
  }
}

Task<std::optional<std::filesystem::path>> find_agent_executable(Agent agent) {
  for (const auto& candidate : agent_program_candidates(agent)) {
    auto path = utf8_path(candidate);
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
    auto path = utf8_path(candidate);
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
