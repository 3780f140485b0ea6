#pragma once
// Parsing JSON text from outside (a browser frame, a line of a saved
// transcript) with bounds on how deeply arrays and objects may nest and on how
// many values the text may hold, so that a text of nothing but open brackets,
// or of millions of tiny values, costs little more than its length.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// True when arrays and objects in `text` nest more than `limit` levels deep.
// Brackets inside strings do not count. Meaningful for valid JSON; for any
// other text the answer only decides between two ways of refusing it.
bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept;

// The parsed value, or none when `text` is not JSON (invalid UTF-8, a number
// out of range, nesting deeper than the json_nesting limit and more values
// than `value_limit` included). The nesting bound is deeper than any message
// a browser or an agent's record holds, and shallow enough that every later
// walk over the value (copying, writing, releasing) stays small. Browser
// frames pass the json_values limit, since parsed, each value costs far more
// than its bytes; an agent's records are bounded by their size alone.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text,
                                                 std::size_t value_limit = static_cast<std::size_t>(-1));

// The exact text of the value of member `name` of the object `text`, which
// must be valid JSON; none when `text` is not an object or has no such
// member. Of repeated names the last counts, as in the parsed value.
std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view name);

}  // namespace tidewharf
