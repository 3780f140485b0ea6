#include "agent_messages/translate_copilot_event.hpp"

namespace tidewharf {

Result<void> translate_copilot_event(Session&, const nlohmann::json&, const nlohmann::json&,
                                     std::optional<CopilotPermissionWait>&) {
  return {};
}

}  // namespace tidewharf
