/*
 * Reads JSON of unknown shape without throwing: lookups go through one function that answers null
 * for a gap, so they can be chained and a single type test at the end covers every level.
 */
#include "agent/json_readers.hpp"

#include "json_process/unicode_space.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {

using nlohmann::json;

const json& member(const json& value, std::string_view key) {
  // Static, so that the reference returned for an absent member stays valid. A found member is a
  // reference into `value` and lasts only as long as that does.
  static const json null_value;
  if (!value.is_object()) return null_value;
  auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

std::optional<std::string> string_member(const json& value, std::string_view key) {
  const json& found = member(value, key);
  if (!found.is_string()) return std::nullopt;
  return found.get<std::string>();
}

std::optional<std::string> first_nonblank_string(const json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const json& found = member(object, key);
    if (found.is_string() && !trim_unicode_space(found.get_ref<const std::string&>()).empty()) {
      return found.get<std::string>();
    }
  }
  return std::nullopt;
}

Result<std::string> path_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  // Copied byte by byte because `u8string` has its own character type in C++20.
  std::string bytes(text.begin(), text.end());
  if (!is_valid_utf8(bytes)) return Error("The working directory is not valid UTF-8 text.");
  return bytes;
}

const nlohmann::json& session_capability(const nlohmann::json& handshake, std::string_view name) {
  return member(member(member(handshake, "agentCapabilities"), "sessionCapabilities"), name);
}

}  // namespace tidewharf
