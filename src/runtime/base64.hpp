#pragma once
// Base64 with the standard alphabet and "=" padding, on one line.

#include <string>
#include <string_view>

namespace tidewharf {

std::string encode_base64(std::string_view bytes);

}  // namespace tidewharf
