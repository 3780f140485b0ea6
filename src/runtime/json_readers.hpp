#pragma once
// Readers of JSON values that tolerate any shape: a missing member, or a
// value that is not an object, reads as null.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// The member `key` of `value`, or null.
const nlohmann::json& json_member(const nlohmann::json& value, std::string_view key);
// `key` is the boolean true.
bool is_true(const nlohmann::json& value, std::string_view key);
// `key` is a string equal to `text`.
bool has_text(const nlohmann::json& value, std::string_view key, std::string_view text);

}  // namespace tidewharf
