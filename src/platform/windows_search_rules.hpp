#pragma once
// The Windows rules of program search, kept apart from the portable ones.

#include <string>
#include <string_view>
#include <vector>

namespace tidewharf::platform::windows_rules {

// `;`-separated entries in which `"` toggles a quoted stretch whose `;` do
// not separate; the quote marks are dropped.
std::vector<std::string> split_search_path(std::string_view value);

bool is_separator(char c) noexcept;

// A drive prefix (`C:`), a root (`\` or `/`) or a directory part.
bool names_a_location(std::string_view program) noexcept;

// The extra name that Windows tries for a candidate without extension.
std::string executable_retry(std::string_view candidate);

}  // namespace tidewharf::platform::windows_rules
