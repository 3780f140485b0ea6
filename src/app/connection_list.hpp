#pragma once
// ConnectionList: every open browser connection, in the order they opened.

#include <vector>

#include "session/client_connection.hpp"

namespace tidewharf {

// The thread-local list of open connections. Never hold a reference to it
// across a wait.
std::vector<ClientConnection>& connection_list();

// A connection joins the list when it starts and leaves it when it ends.
void register_connection(const ClientConnection& connection);
void unregister_connection(const ClientConnection& connection);

// Queues the one shared text on every listed connection, in list order;
// connections whose queue has closed are skipped.
void broadcast_notification(const SharedText& text);

}  // namespace tidewharf
