#include "session/embedded_images.hpp"

#include <algorithm>

namespace tidewharf {

void forget_thread_images(EmbeddedImages& images, std::string_view thread_id) {
  const auto of_thread = [&](const MessageKey& key) { return key.first == thread_id; };
  std::erase_if(images.embedded, [&](const auto& entry) { return of_thread(entry.first); });
  std::erase_if(images.queued, of_thread);
  std::erase_if(images.waiting, of_thread);
  if (auto found = images.added.find(thread_id); found != images.added.end()) images.added.erase(found);
  // A text taken before is still compared when its embedding ends; only a
  // message that holds it then is written.
  if (images.current && of_thread(*images.current)) images.current_asked_again = false;
}

void forget_departed_messages(EmbeddedImages& images, std::string_view thread_id,
                              const std::vector<std::string_view>& held) {
  // The thread's records lie together, from the empty message id on.
  auto record = images.embedded.lower_bound(MessageKey(std::string(thread_id), std::string()));
  while (record != images.embedded.end() && record->first.first == thread_id) {
    if (std::binary_search(held.begin(), held.end(), std::string_view(record->first.second))) {
      ++record;
    } else {
      record = images.embedded.erase(record);
    }
  }
}

}  // namespace tidewharf
