#pragma once
// An image attached to a user message or a queued prompt.

#include <string>

#include <nlohmann/json.hpp>

namespace tidewharf {

struct Image {
  std::string name;  // the file name shown with the image
  std::string src;   // a data: URL with Base64 image data, as the browser sent it

  friend bool operator==(const Image&, const Image&) = default;
};

// {"name": ..., "src": ...}
void to_json(nlohmann::json& out, const Image& image);

}  // namespace tidewharf
