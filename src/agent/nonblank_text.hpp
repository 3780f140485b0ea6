#pragma once
// Text that counts as given only when it holds more than blanks (Unicode
// white space): titles, summaries and names that agents save.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// Whether the text has something besides Unicode white space.
bool is_nonblank(std::string_view text) noexcept;

// The string value of `key` when it is a non-blank string, untrimmed. Every
// caller takes it as a title, so it comes cut to a title's length
// (title_text), and a long text is never copied whole.
std::optional<std::string> nonblank_string_member(const nlohmann::json& object, std::string_view key);

// nonblank_string_member of the first key that has one.
std::optional<std::string> first_nonblank_string(const nlohmann::json& object,
                                                 std::initializer_list<std::string_view> keys);

}  // namespace tidewharf
