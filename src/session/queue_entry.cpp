#include "session/queue_entry.hpp"

namespace tidewharf {

Message make_queue_entry(std::string id, std::optional<std::string> text, std::vector<Image> images) {
  if (text && text->empty()) text.reset();
  return Message{std::move(id), Role::User, false, TextMessage{std::move(text), std::move(images)}};
}

}  // namespace tidewharf
