#pragma once
// parse_json_fast: the quick road for parsing a JSON text that arrives by the
// hundred thousand (an agent's stream). The scanning is Boost.JSON's, the
// value is built straight into nlohmann::json, and the result is the value
// that nlohmann's own parser gives for the same text, number types
// included. Whatever the quick road cannot vouch for (an invalid text, a
// byte order mark, deep nesting, a number out of range) it leaves to that
// parser, which also words the errors.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// The parsed value, or none when `text` must go to nlohmann::json::parse.
std::optional<nlohmann::json> parse_json_fast(std::string_view text);

}  // namespace tidewharf
