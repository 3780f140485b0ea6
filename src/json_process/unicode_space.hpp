#pragma once
// Trimming of white space as Unicode defines it (ASCII blanks and line
// breaks, NEL, NBSP and the other space separators), for agent text that is
// already known to be valid UTF-8.

#include <string_view>

namespace tidewharf {

std::string_view trim_unicode_space(std::string_view text) noexcept;

// `text` without the white space at its start.
std::string_view trim_leading_unicode_space(std::string_view text) noexcept;

// The text up to its first white space (all of it when there is none).
std::string_view up_to_unicode_space(std::string_view text) noexcept;

}  // namespace tidewharf
