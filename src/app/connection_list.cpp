#include "app/connection_list.hpp"

#include <algorithm>

namespace tidewharf {

std::vector<ClientConnection>& connection_list() {
  thread_local std::vector<ClientConnection> connections;
  return connections;
}

void register_connection(const ClientConnection& connection) { connection_list().push_back(connection); }

void unregister_connection(const ClientConnection& connection) {
  std::erase(connection_list(), connection);
}

void broadcast_notification(const SharedText& text) {
  for (const ClientConnection& connection : connection_list()) {
    if (!connection.is_closed()) connection.send(text);
  }
}

}  // namespace tidewharf
