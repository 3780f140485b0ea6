#include "agent_messages/load_message_images.hpp"

namespace tidewharf {

// Image loading comes with the message translation; until then messages keep
// the images they were built with.
Result<void> load_message_images(Session& session, std::string_view thread_id, const nlohmann::json& item) {
  (void)session;
  (void)thread_id;
  (void)item;
  return {};
}

}  // namespace tidewharf
