#pragma once
// Trimming of white space as Unicode defines it (ASCII blanks and line
// breaks, NEL, NBSP and the other space separators), for agent text that is
// already known to be valid UTF-8.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tidewharf {

// The length in bytes of the white space character that starts at byte `at`;
// 0 when none does, or when `at` is at or past the end.
std::size_t unicode_space_at(std::string_view text, std::size_t at) noexcept;

std::string_view trim_unicode_space(std::string_view text) noexcept;

// Splits trimmed text at its first blank: the word before it and the rest
// after it, trimmed again. None when the text holds no blank.
std::optional<std::pair<std::string_view, std::string_view>> split_at_first_space(std::string_view text) noexcept;

}  // namespace tidewharf
