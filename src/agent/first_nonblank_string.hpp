#pragma once
// The title of a saved conversation as agents give it: the first of several
// members that holds more than blanks.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// The value of the first key whose value is a string with something other
// than blanks in it, untrimmed.
std::optional<std::string> first_nonblank_string(const nlohmann::json& object,
                                                 std::initializer_list<std::string_view> keys);

}  // namespace tidewharf
