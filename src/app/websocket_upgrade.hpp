#pragma once
// upgrade_websocket's decisions for GET /ws: everything it answers before the
// WebSocket handshake is accepted.

#include <optional>
#include <string_view>

#include "app/app_state.hpp"
#include "app/http_types.hpp"

namespace tidewharf {

// The refusal of a /ws request, or nothing when the handshake may be accepted.
// In this order: not a valid WebSocket opening handshake (405 for a method
// other than GET, 400 for missing or wrong upgrade headers, 426 for another
// protocol version); shutdown has begun (503, empty body); the page origin
// does not match this server (403).
std::optional<http::message_generator> refuse_websocket(const HttpRequest& request, const AppState& state,
                                                        std::string_view listen_host);

}  // namespace tidewharf
