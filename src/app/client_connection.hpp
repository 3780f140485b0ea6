#pragma once
// ConnectionList: every open browser connection, in the order they opened.

#include <vector>

#include "session/client_connection.hpp"

namespace tidewharf {

// The thread-local list of open connections. Never hold a reference to it
// across a wait.
std::vector<ClientConnection>& connection_list();

}  // namespace tidewharf
