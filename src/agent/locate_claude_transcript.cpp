#include "agent/locate_claude_transcript.hpp"

#include <optional>
#include <system_error>

#include "agent/claude_store.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/uuid_text.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;

Result<fs::path> find_transcript(const fs::path& projects, const std::string& file_name) {
  std::error_code error;
  fs::directory_iterator it(projects, error);
  if (error) return Error("Could not read Claude Code's projects directory.").caused_by(Error::from_code(error));
  std::optional<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return Error::from_code(error);
    const fs::path resolved = fs::canonical(it->path() / file_name, error);
    if (error) {
      if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        error.clear();
        continue;
      }
      return Error("Could not locate the saved Claude Code conversation.").caused_by(Error::from_code(error));
    }
    const auto status = fs::status(resolved, error);
    if (error) return Error::from_code(error);
    if (!fs::is_regular_file(status)) return Error("The saved Claude Code conversation path is not a file.");
    if (!found) {
      found = resolved;
    } else if (*found != resolved) {
      return Error("Multiple saved files have this Claude Code conversation ID.");
    }
  }
  if (error) return Error::from_code(error);
  if (!found) return Error("The saved Claude Code conversation was not found.");
  return std::move(*found);
}

}  // namespace

Result<std::string> parse_claude_conversation_id(std::string_view conversation_id) {
  auto parsed = parse_uuid(conversation_id);
  if (!parsed) return Error("Invalid Claude Code conversation ID.").caused_by(std::move(parsed).error());
  return parsed;
}

Task<Result<fs::path>> locate_claude_transcript(std::string conversation_id) {
  auto id = parse_claude_conversation_id(conversation_id);
  if (!id) co_return std::move(id).error();
  auto config = claude_config_dir();
  if (!config) co_return std::move(config).error();
  auto search = [projects = *config / "projects", file_name = *id + ".jsonl"] {
    return find_transcript(projects, file_name);
  };
  co_return co_await run_blocking(std::move(search));
}

}  // namespace tidewharf
