/*
 * Blanks are trimmed only for the test: for keys a and b, {"a": "  ", "b": " x "} gives " x " with
 * its blanks. Values that are not strings are passed over.
 */
#include "agent/first_nonblank_string.hpp"

#include "json_process/unicode_space.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

std::optional<std::string> first_nonblank_string(const nlohmann::json& object,
                                                 std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const nlohmann::json& found = member(object, key);
    if (found.is_string() && !trim_unicode_space(found.get_ref<const std::string&>()).empty()) {
      return found.get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace tidewharf
