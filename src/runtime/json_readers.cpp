/*
 * Reads members and typed values out of JSON of any shape. The readers by key build on
 * find_member(), which answers nullptr for a non-object; json_member() turns that into a shared
 * null, so the type tests that follow also cover absence.
 */
#include "runtime/json_readers.hpp"

#include <utility>

namespace tidewharf {

using nlohmann::json;

const json* find_member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto& members = value.get_ref<const json::object_t&>();
  auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

json* find_member(json& value, std::string_view key) {
  // The member belongs to `value`, which came in as non-const, so the cast only takes off the
  // const added here.
  return const_cast<json*>(find_member(std::as_const(value), key));
}

const json& json_member(const json& value, std::string_view key) {
  // Static because a reference is returned: absent members share this one null, which outlives the
  // call.
  static const json null_value;
  const json* found = find_member(value, key);
  return found == nullptr ? null_value : *found;
}

std::optional<std::string> string_member(const json& value, std::string_view key) {
  const json& found = json_member(value, key);
  if (!found.is_string()) return std::nullopt;
  return found.get<std::string>();
}

std::optional<std::string> as_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

json text_or_null(const json& value) { return value.is_string() ? value : json(nullptr); }

json number_or_null(const json& value) { return value.is_number() ? value : json(nullptr); }

// 1.0 is held as a floating-point number and gives null; 1 and -1 pass.
json integer_or_null(const json& value) { return value.is_number_integer() ? value : json(nullptr); }

json strings_of(const json& value) {
  json strings = json::array();
  if (!value.is_array()) return strings;
  for (const json& element : value) {
    if (element.is_string()) strings.push_back(element);
  }
  return strings;
}

bool is_true(const json& value, std::string_view key) {
  const json& found = json_member(value, key);
  return found.is_boolean() && found.get<bool>();
}

bool has_text(const json& value, std::string_view key, std::string_view text) {
  const json& found = json_member(value, key);
  return found.is_string() && found.get_ref<const std::string&>() == text;
}

}  // namespace tidewharf
