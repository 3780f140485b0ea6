/*
 * Turns JSON arrays into lists of strings in two ways: strictly, where one element that is not a
 * string fails the whole list with the sentence given, and leniently, where elements without a
 * string text are passed over.
 */
#include "session/json_collectors.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

Result<std::vector<std::string>> collect_strings(const nlohmann::json::array_t& elements, const char* failure) {
  return collect_each(elements, [failure](const nlohmann::json& element) -> Result<std::string> {
    if (!element.is_string()) return Error(failure);
    return element.get<std::string>();
  });
}

}  // namespace

Result<std::vector<std::string>> collect_error_texts(const nlohmann::json::array_t& elements) {
  return collect_strings(elements, "Claude Code returned an invalid error message.");
}

Result<std::vector<std::string>> collect_search_queries(const nlohmann::json::array_t& elements) {
  return collect_strings(elements, "Codex returned an invalid search query.");
}

std::vector<std::string> collect_part_texts(const nlohmann::json::array_t& elements) {
  // An empty string still counts as present: the texts "a", 5 and "" give two entries, "a" and "".
  return collect_present(elements, [](const nlohmann::json& element) { return as_text(json_member(element, "text")); });
}

}  // namespace tidewharf
