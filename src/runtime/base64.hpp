#pragma once
// Base64 with the standard alphabet and "=" padding, on one line.

#include <optional>
#include <string>
#include <string_view>

namespace tidewharf {

std::string encode_base64(std::string_view bytes);

// The same written at the end of `text`: a large file's encoding goes
// straight where it is kept, with no copy of the encoding made first.
void append_base64(std::string& text, std::string_view bytes);

// Strict decoding: the standard alphabet only, padding required and
// canonical, no bits left over after the last symbol. Anything else is
// nullopt with a short reason in `why` (when given).
std::optional<std::string> decode_base64(std::string_view text, std::string* why = nullptr);

}  // namespace tidewharf
