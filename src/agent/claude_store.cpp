#include "agent/claude_store.hpp"

#include <cstdlib>

#include "json_process/unicode_space.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

Result<std::filesystem::path> claude_config_dir() {
  if (const char* configured = std::getenv("CLAUDE_CONFIG_DIR")) return std::filesystem::path(configured);
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".claude";
  return Error("Cannot locate Claude Code's saved conversations.");
}

Result<std::optional<std::string>> read_companion_title(const std::filesystem::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::optional<std::string>();
  auto data = file->read_up_to(kClaudeWindowSize);
  if (!data) return std::move(data).error();
  const json value = json::parse(*data, nullptr, false);
  if (value.is_discarded()) return std::optional<std::string>();
  return nonblank_string_member(value, "customTitle");
}

bool is_nonblank(std::string_view text) noexcept { return !trim_unicode_space(text).empty(); }

std::optional<std::string> nonblank_string_member(const json& object, std::string_view key) {
  const json& found = member(object, key);
  if (found.is_string() && is_nonblank(found.get_ref<const std::string&>())) return found.get<std::string>();
  return std::nullopt;
}

}  // namespace tidewharf
