#pragma once
// UTF-8 checks and the lenient decoding used wherever bytes from outside
// (command line, agent diagnostics, files) become text.

#include <string>
#include <string_view>

namespace tidewharf {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The text with every invalid sequence replaced by U+FFFD, as a maximal
// invalid subpart at a time.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tidewharf
