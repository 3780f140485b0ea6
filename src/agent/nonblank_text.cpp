/*
 * Decides whether saved text says anything, and picks titles by that test. A value that is blank
 * or not a string yields nothing, so the search passes to the next key.
 */
#include "agent/nonblank_text.hpp"

#include "json_process/unicode_space.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

bool is_nonblank(std::string_view text) noexcept { return !trim_unicode_space(text).empty(); }

std::optional<std::string> nonblank_string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& found = json_member(object, key);
  if (found.is_string() && is_nonblank(found.get_ref<const std::string&>())) {
    return title_text(found.get_ref<const std::string&>());
  }
  return std::nullopt;
}

std::optional<std::string> first_nonblank_string(const nlohmann::json& object,
                                                 std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    // Key order is priority: with "name" before "summary", a blank name gives way to the summary.
    if (auto found = nonblank_string_member(object, key)) return found;
  }
  return std::nullopt;
}

}  // namespace tidewharf
