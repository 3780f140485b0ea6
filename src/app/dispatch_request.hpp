#pragma once
// dispatch_request: where every text frame of a browser connection goes.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/connection_list.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

// The value of a browser text; none when it is not JSON within the bounds
// that every browser text is held to.
std::optional<nlohmann::json> parse_request(std::string_view text);

// Handles one JSON-RPC text from `connection`. Runs to completion without
// waiting; replies go through the connection's queue.
void dispatch_request(const ClientConnection& connection, std::string_view text);

// The same for a text already parsed by parse_request.
void dispatch_request(const ClientConnection& connection, std::optional<nlohmann::json> message,
                      std::string_view text);

}  // namespace tidewharf
