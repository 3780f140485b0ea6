/*
 * Wraps an answer in the reply message of the agent's dialect: for ClaudeStream the id and the
 * outcome sit inside an inner response object, otherwise they are top-level members of a JSON-RPC
 * reply.
 */
#include "json_process/agent_answer.hpp"

#include "runtime/json_text.hpp"

namespace tidewharf {

using nlohmann::json;

json agent_error_object(std::int64_t code, std::string message) {
  return json{{"code", code}, {"message", std::move(message)}};
}

json build_agent_answer(ProcessProtocol protocol, const json& request_id, AgentAnswer answer) {
  if (protocol == ProcessProtocol::ClaudeStream) {
    json response = json::object();
    response["request_id"] = request_id;
    if (answer.is_error) {
      response["subtype"] = "error";
      // Errors of this dialect are text, so anything but a string is sent as its own JSON text: an
      // error object becomes a string that holds the object.
      response["error"] = answer.value.is_string() ? std::move(answer.value) : json(json_text(answer.value));
    } else {
      response["subtype"] = "success";
      response["response"] = std::move(answer.value);
    }
    return json{{"response", std::move(response)}, {"type", "control_response"}};
  }
  json reply = json::object();
  reply["id"] = request_id;
  reply["jsonrpc"] = "2.0";
  reply[answer.is_error ? "error" : "result"] = std::move(answer.value);
  return reply;
}

}  // namespace tidewharf
