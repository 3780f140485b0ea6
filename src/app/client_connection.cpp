/*
 * Gives each thread its own connection list, empty at first use.
 */
#include "app/client_connection.hpp"

namespace tidewharf {

std::vector<ClientConnection>& connection_list() {
  thread_local std::vector<ClientConnection> connections;
  return connections;
}

}  // namespace tidewharf
