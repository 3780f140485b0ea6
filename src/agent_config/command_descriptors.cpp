/*
 * Builds the command menu's JSON from the command table in the agent's dialect row, so the table's
 * order carries through.
 */
#include "agent_config/command_descriptors.hpp"

#include "agent_config/config_dialect.hpp"

namespace tidewharf {

nlohmann::json available_commands(Agent agent) {
  auto list = nlohmann::json::array();
  for (const CommandDescriptor& command : config_dialect(agent).commands) {
    list.push_back({{"description", command.description}, {"name", command.name}});
  }
  return list;
}

}  // namespace tidewharf
