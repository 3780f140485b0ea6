#pragma once
// dispatch_request: where every text frame of a browser connection goes.

#include <string_view>

#include "app/connection_list.hpp"
#include "app/server_settings.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

// Handles one JSON-RPC text from `connection`. Runs to completion without
// waiting; replies go through the connection's queue.
void dispatch_request(const ClientConnection& connection, std::string_view text,
                      const ConnectionTimings& timings = {});

}  // namespace tidewharf
