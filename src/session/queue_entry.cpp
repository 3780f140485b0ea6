/*
 * Weighs, builds, removes and reads the user messages waiting in the document's `queue` array. The
 * weights are added up from the JSON on each call, where a member that is not a string counts as
 * 0, so an oddly shaped entry lowers the sum instead of throwing. A removal looks up the entry's
 * index by id and goes through publish_patch, so the subscribers learn of it.
 */
#include "session/queue_entry.hpp"

#include "json_process/unicode_space.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"

namespace tidewharf {

namespace {

std::size_t string_bytes(const nlohmann::json& value) {
  return value.is_string() ? value.get_ref<const std::string&>().size() : 0;
}

}  // namespace

// Counts bytes, not characters: a text of 10 bytes with one image of a 5-byte name and a 100-byte
// `src` weighs 115. queued_bytes takes the same sum over stored entries, so the two must change
// together.
std::size_t queue_entry_bytes(const std::optional<std::string>& text, const std::vector<Image>& images) {
  std::size_t bytes = text ? text->size() : 0;
  for (const Image& image : images) bytes += image.name.size() + image.src.size();
  return bytes;
}

std::size_t queued_bytes(const Session& session) {
  const auto& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return 0;
  std::size_t bytes = 0;
  for (const auto& entry : queue) {
    bytes += string_bytes(json_member(entry, "text"));
    const auto& images = json_member(entry, "images");
    if (!images.is_array()) continue;
    for (const auto& image : images) bytes += string_bytes(json_member(image, "name")) + string_bytes(json_member(image, "src"));
  }
  return bytes;
}

Message make_queue_entry(std::string id, std::optional<std::string> text, std::vector<Image> images) {
  if (text && text->empty()) text.reset();
  return Message{std::move(id), Role::User, false, TextMessage{std::move(text), std::move(images)}};
}

Result<void> remove_queue_entry(Session& session, std::string_view id) {
  const auto& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return {};
  for (std::size_t index = 0; index < queue.size(); ++index) {
    if (message_with_id(id, queue[index])) {
      // The index holds only until the queue changes, so the search ends with this publication.
      return publish_patch(session, {remove_op("/queue/" + std::to_string(index))});
    }
  }
  return {};
}

std::optional<std::string> queue_value(const Session& session, std::string_view id) {
  const auto& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return std::nullopt;
  for (const auto& entry : queue) {
    if (!message_with_id(id, entry)) continue;
    const auto& text = json_member(entry, "text");
    if (!text.is_string()) return std::nullopt;
    auto parts = split_at_first_space(text.get_ref<const std::string&>());
    if (!parts) return std::nullopt;
    // `/title New name` gives `New name`, copied so that the result outlives changes to the
    // document.
    return std::string(parts->second);
  }
  return std::nullopt;
}

}  // namespace tidewharf
