#pragma once
// Trimming of white space as Unicode defines it (ASCII blanks and line
// breaks, NEL, NBSP and the other space separators), for agent text that is
// already known to be valid UTF-8.

#include <optional>
#include <string_view>
#include <utility>

namespace tidewharf {

std::string_view trim_unicode_space(std::string_view text) noexcept;

// Splits trimmed text at its first blank: the word before it and the rest
// after it, trimmed again. None when the text holds no blank.
std::optional<std::pair<std::string_view, std::string_view>> split_at_first_space(std::string_view text) noexcept;

}  // namespace tidewharf
