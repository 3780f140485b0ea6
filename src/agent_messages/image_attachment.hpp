#pragma once
// Images that agents hand over, turned into the `data:` URLs that a text
// message's `images` carry so the browser shows them without another request.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "records/image.hpp"

namespace tidewharf {

// Base64 image data to "data:<type>;base64,<the same text>". The bytes are
// decoded only to recognise PNG, JPEG, GIF or WebP. Fails with "The image
// contains invalid Base64 data." (with the decoder's reason as cause) or
// "The saved image is not a supported image file.".
Result<std::string> decode_image_attachment(const std::string& base64);

// A Copilot attachment {"type": "blob", "mimeType": "image/...", "data",
// "displayName"?}; anything else is not an inline image and is skipped.
std::optional<Image> image_from_data(const nlohmann::json& attachment);

}  // namespace tidewharf
