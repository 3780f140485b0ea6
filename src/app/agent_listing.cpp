#include "app/agent_listing.hpp"

#include "agent/detect_agents.hpp"
#include "app/send_reply.hpp"

namespace tidewharf {

Task<void> get_agents(nlohmann::json id, ClientConnection connection) {
  auto agents = co_await detect_agents();
  nlohmann::json names = nlohmann::json::array();
  for (Agent agent : agents) names.push_back(agent_name(agent));
  send_reply(connection, id, names);
}

}  // namespace tidewharf
