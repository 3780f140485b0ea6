#include "session/queue_entry.hpp"

#include "json_process/unicode_space.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"

namespace tidewharf {

Message make_queue_entry(std::string id, std::optional<std::string> text, std::vector<Image> images) {
  if (text && text->empty()) text.reset();
  return Message{std::move(id), Role::User, false, TextMessage{std::move(text), std::move(images)}};
}

Result<void> remove_queue_entry(Session& session, std::string_view id) {
  const auto& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return {};
  for (std::size_t index = 0; index < queue.size(); ++index) {
    if (message_with_id(id, queue[index])) {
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
    return std::string(parts->second);
  }
  return std::nullopt;
}

}  // namespace tidewharf
