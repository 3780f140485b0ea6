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

}  // namespace tidewharf
