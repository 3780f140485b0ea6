#include "agent_config/working_directory_path.hpp"

#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

Task<Result<std::string>> canonical_working_directory(std::filesystem::path directory) {
  // A named job: g++ 12 destroys a lambda temporary inside a co_await
  // expression twice.
  auto job = [directory = std::move(directory)] { return platform::canonical_path(directory); };
  auto resolved = co_await run_blocking(std::move(job));
  Error failure("Could not resolve the session working directory.");
  if (!resolved) co_return std::move(failure).caused_by(std::move(resolved).error());
  // A name that is not text could be neither sent nor compared with the
  // agent's own list.
  auto text = platform::path_text(*resolved);
  if (!text) co_return std::move(failure).caused_by("The working directory is not valid UTF-8 text.");
  co_return std::move(*text);
}

}  // namespace tidewharf
