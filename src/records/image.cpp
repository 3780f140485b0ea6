/*
 * Lets nlohmann::json convert an Image, and so a vector of them.
 */
#include "records/image.hpp"

namespace tidewharf {

void to_json(nlohmann::json& out, const Image& image) {
  out = nlohmann::json::object();
  out["name"] = image.name;
  out["src"] = image.src;
}

}  // namespace tidewharf
