#pragma once
// Parsing JSON text from outside (a browser frame, a line of a saved
// transcript) with a bound on how deeply arrays and objects may nest, so that
// a text of nothing but open brackets costs no more than its length.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// Deeper than any message a browser or an agent's record holds; shallow
// enough that every later walk over the value (copying, writing, releasing)
// stays small.
inline constexpr std::size_t kMaxJsonNesting = 128;

// True when arrays and objects in `text` nest more than `limit` levels deep.
// Brackets inside strings do not count. Meaningful for valid JSON; for any
// other text the answer only decides between two ways of refusing it.
bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept;

// The parsed value, or none when `text` is not JSON (invalid UTF-8, a number
// out of range and nesting deeper than kMaxJsonNesting included).
std::optional<nlohmann::json> parse_bounded_json(std::string_view text);

}  // namespace tidewharf
