#pragma once
// Images that agents hand over, turned into the `data:` URLs that a text
// message's `images` carry so the browser shows them without another request,
// and the check of those a person attaches, which the agents are handed.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "records/image.hpp"

namespace tidewharf {

// Base64 image data to "data:<type>;base64,<the same text>". The bytes are
// decoded only to recognise PNG, JPEG, GIF or WebP. Fails with "The image
// contains invalid Base64 data." (with the decoder's reason as cause) or
// "The saved image is not a supported image file.".
Result<std::string> decode_image_attachment(const std::string& base64);

// Whether an image that a person attaches is one that the agents take:
// PNG, JPEG, GIF or WebP by its first bytes, named as that type. Anything
// else would be refused by the agent's model, or fail when the agent hands
// the saved prompt back. `src` is a data URL of the form
// "data:image/<type>;base64,<data>"; only the start of its data is decoded.
// Fails with "Only PNG, JPEG, GIF and WebP images can be attached." or "An
// attached image is not of the type that its data URL names.".
Result<void> check_attachable_image(std::string_view src);

// A Copilot attachment {"type": "blob", "mimeType": "image/...", "data",
// "displayName"?}; anything else is not an inline image and is skipped.
std::optional<Image> image_from_data(const nlohmann::json& attachment);

}  // namespace tidewharf
