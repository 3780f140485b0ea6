#include "runtime/json_readers.hpp"

namespace tidewharf {

const nlohmann::json& json_member(const nlohmann::json& value, std::string_view key) {
  static const nlohmann::json null_value;
  if (!value.is_object()) return null_value;
  const auto& members = value.get_ref<const nlohmann::json::object_t&>();
  auto found = members.find(key);
  return found == members.end() ? null_value : found->second;
}

bool is_true(const nlohmann::json& value, std::string_view key) {
  const auto& member = json_member(value, key);
  return member.is_boolean() && member.get<bool>();
}

bool has_text(const nlohmann::json& value, std::string_view key, std::string_view text) {
  const auto& member = json_member(value, key);
  return member.is_string() && member.get_ref<const std::string&>() == text;
}

}  // namespace tidewharf
