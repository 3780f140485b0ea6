/*
 * Serializes with dump, which throws on invalid UTF-8; the catch turns that into an Error.
 */
#include "agent_messages/pretty_json.hpp"

namespace tidewharf {

Result<std::string> to_pretty_json(const nlohmann::json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return Error("Could not write the value as JSON text.").caused_by(std::string(error.what()));
  }
}

}  // namespace tidewharf
