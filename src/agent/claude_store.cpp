#include "agent/claude_store.hpp"

#include <cstdlib>
#include <utility>

#include "agent/nonblank_text.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {

using nlohmann::json;

Result<std::filesystem::path> claude_config_dir() {
  if (const char* configured = std::getenv("CLAUDE_CONFIG_DIR")) return std::filesystem::path(configured);
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".claude";
  return Error("Cannot locate Claude Code's saved conversations.");
}

Result<std::filesystem::path> claude_projects_dir() {
  auto config = claude_config_dir();
  if (!config) return std::move(config).error();
  return *config / "projects";
}

Result<std::optional<std::string>> read_companion_title(const std::filesystem::path& path) {
  // A file that cannot be opened holds no title, and one that cannot be
  // read (a folder in its place) fails the caller, as always; opened without
  // waiting, a FIFO in its place reads as empty (or fails) at once instead of
  // holding the thread that reads it.
  auto file = platform::ReadOnlyFile::open_without_waiting(path);
  if (!file) return std::optional<std::string>();
  auto data = file->read_up_to(limit_bytes("transcript_window_bytes"));
  if (!data) return std::move(data).error();
  const json value = json::parse(*data, nullptr, false);
  if (value.is_discarded()) return std::optional<std::string>();
  return nonblank_string_member(value, "customTitle");
}

}  // namespace tidewharf
