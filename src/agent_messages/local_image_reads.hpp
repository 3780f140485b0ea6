#pragma once
// The local images of a Codex user message, read through Codex: the message
// shows them with an empty source until Codex hands over each file's bytes.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// What one element of a user message's `content` is to its `images`.
struct ImageElement {
  enum class Kind { NotAnImage, Inline, Local };
  Kind kind = Kind::NotAnImage;
  std::optional<std::string> path;  // a local image's path, when it has one
};

// Counts the elements that take a place in the message's `images`: a
// `localImage` (with or without a path) and an `image` given inline as a
// data URL; an `image` that names an uploaded file takes none.
ImageElement find_local_image(const nlohmann::json& element);

// Sends "fs/readFile" for every local image with a path of a Codex
// `userMessage` item, each as a ReadImage operation carrying the thread, the
// item's id and the image's place among the message's images. Anything else
// sends nothing, and so does an item without a string id: the image's source
// is later found by that id. The first failure stops the requests.
Result<void> request_local_images(Session& session, std::string_view thread_id, const nlohmann::json& item);

}  // namespace tidewharf
