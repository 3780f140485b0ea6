#pragma once
// A JSON-RPC 2.0 notification: a method and its parameters, no id. Agents
// receive them over stdio and browsers over the WebSocket in the same form.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// {"jsonrpc": "2.0", "method": method, "params": params}
nlohmann::json json_rpc_notification(std::string_view method, nlohmann::json params);

// The notification's compact text, written with json_text.
std::string json_rpc_notification_text(std::string_view method, nlohmann::json params);

}  // namespace tidewharf
