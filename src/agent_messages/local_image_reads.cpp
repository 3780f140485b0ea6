/*
 * Walks the content of a user message and asks Codex for the bytes of its local images.
 * find_local_image classifies one element; request_local_images numbers the elements that are
 * images and sends a request for those with a path.
 */
#include "agent_messages/local_image_reads.hpp"

#include "runtime/json_readers.hpp"
#include "session/send_agent_request.hpp"

namespace tidewharf {

using nlohmann::json;

ImageElement find_local_image(const json& element) {
  const json& type = json_member(element, "type");
  if (type == "localImage") return {ImageElement::Kind::Local, string_member(element, "path")};
  if (type != "image" || json_member(element, "fileId").is_string()) return {};
  auto url = string_member(element, "url");
  if (url && url->starts_with("data:image/")) return {ImageElement::Kind::Inline, std::nullopt};
  return {};
}

Result<void> request_local_images(Session& session, std::string_view thread_id, const json& item) {
  if (!has_text(item, "type", "userMessage")) return {};
  const json& content = json_member(item, "content");
  auto message_id = string_member(item, "id");
  if (!content.is_array() || !message_id) return {};
  std::size_t position = 0;
  for (const json& element : content) {
    ImageElement image = find_local_image(element);
    if (image.kind == ImageElement::Kind::NotAnImage) continue;
    // The place is taken before the path is checked, so images that need no request still move the
    // later ones on: for an inline image, a text and a local image, the request carries index 1.
    const std::size_t index = position++;
    if (!image.path) continue;
    if (auto sent = send_agent_request(session, "fs/readFile", {{"path", *image.path}},
                                       pending::ReadImage{std::string(thread_id), *message_id, index});
        !sent) {
      return sent;
    }
  }
  return {};
}

}  // namespace tidewharf
