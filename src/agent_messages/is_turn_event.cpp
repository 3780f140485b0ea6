/*
 * Judges an event by its JSON shape alone: a value that is no object, or has no type, gives false.
 */
#include "agent_messages/is_turn_event.hpp"

namespace tidewharf {

bool is_turn_event(const nlohmann::json& event) {
  if (!event.is_object()) return false;
  if (auto agent = event.find("agentId"); agent != event.end() && !agent->is_null()) return false;
  auto type = event.find("type");
  return type != event.end() && (*type == "abort" || *type == "user.message" || *type == "assistant.turn_end");
}

}  // namespace tidewharf
