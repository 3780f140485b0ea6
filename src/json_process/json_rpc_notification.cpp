/*
 * Builds the id-less message as a JSON value and makes its text from that same value, so the two
 * forms cannot differ.
 */
#include "json_process/json_rpc_notification.hpp"

#include "runtime/json_text.hpp"

namespace tidewharf {

nlohmann::json json_rpc_notification(std::string_view method, nlohmann::json params) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

std::string json_rpc_notification_text(std::string_view method, nlohmann::json params) {
  return json_text(json_rpc_notification(method, std::move(params)));
}

}  // namespace tidewharf
