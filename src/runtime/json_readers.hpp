#pragma once
// The readers of JSON values that the whole program shares. They tolerate
// any shape: a missing member, or a member read from a value that is not an
// object, reads as null; type tests are exact. None of them fail.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// The member `key` of `value`, or null.
const nlohmann::json& json_member(const nlohmann::json& value, std::string_view key);

// The member, or nullptr when the value is not an object or lacks it; for
// the few places where a member that is null differs from one that is absent.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key);
// The same in a value the caller may change: to move a long text out of it.
nlohmann::json* find_member(nlohmann::json& value, std::string_view key);

// The member when it is a string.
std::optional<std::string> string_member(const nlohmann::json& value, std::string_view key);

// The value when it is a string.
std::optional<std::string> as_text(const nlohmann::json& value);

// The value when it has the type that a document member gives it, else
// null. Agents send whatever JSON they like; a browser reads the document by
// its schema, so a value of another type is left out rather than passed on.
nlohmann::json text_or_null(const nlohmann::json& value);
nlohmann::json number_or_null(const nlohmann::json& value);
nlohmann::json integer_or_null(const nlohmann::json& value);
// The strings of an array, in order; an empty array for any other value.
nlohmann::json strings_of(const nlohmann::json& value);

// `key` is the boolean true.
bool is_true(const nlohmann::json& value, std::string_view key);

// `key` is a string equal to `text` byte for byte.
bool has_text(const nlohmann::json& value, std::string_view key, std::string_view text);

}  // namespace tidewharf
