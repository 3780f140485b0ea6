#pragma once
// The New-session page's listings: which agents this machine can start.

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

// Replies once with the names of the agents found, in kind order.
Task<void> get_agents(nlohmann::json id, ClientConnection connection);

}  // namespace tidewharf
