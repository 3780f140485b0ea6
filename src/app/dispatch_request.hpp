#pragma once
// dispatch_request: where every text frame of a browser connection goes.

#include <string_view>

#include "session/client_connection.hpp"

namespace tidewharf {

// Handles one JSON-RPC text from `connection`. Runs to completion without
// waiting; replies go through the connection's queue.
void dispatch_request(const ClientConnection& connection, std::string_view text);

}  // namespace tidewharf
