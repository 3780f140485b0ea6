#pragma once
// json_text: the one way the program writes a JSON value as text. Strings
// may hold agent output, file names or transcript text that is not valid
// UTF-8; such bytes are written as U+FFFD instead of throwing, so that
// writing a value never fails.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// Compact text, or indented by `indent` spaces when it is not negative.
std::string json_text(const nlohmann::json& value, int indent = -1);

// The compact text of `value` added to the end of `out`, byte for byte what
// json_text writes.
void append_json_text(std::string& out, const nlohmann::json& value);

// The JSON string holding `text` added to the end of `out`, byte for byte
// what json_text writes for it, without building a JSON value first.
void append_json_string(std::string& out, std::string_view text);

// About the length of the text of `value`, told without writing it: the
// bytes of its strings, keys included, and two more for each value and
// member (a number's digits, the quotes and separators), counted no further
// than `cap`, which is returned once reached.
std::size_t json_text_weight(const nlohmann::json& value,
                             std::size_t cap = std::numeric_limits<std::size_t>::max());

}  // namespace tidewharf
