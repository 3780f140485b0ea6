#pragma once
// The answer to one request of the agent, and the reply message that carries
// it back in the agent's dialect.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "json_process/process_protocol.hpp"

namespace tidewharf {

struct AgentAnswer {
  nlohmann::json value;
  bool is_error = false;

  static AgentAnswer result(nlohmann::json value) { return {std::move(value), false}; }
  // Normally a JSON-RPC error object; a string is passed on as it is.
  static AgentAnswer error(nlohmann::json value) { return {std::move(value), true}; }
};

// {"code": code, "message": message}
nlohmann::json agent_error_object(std::int64_t code, std::string message);

// The reply message for the request whose id (JSON-RPC `id`, Claude Code
// `request_id`) is `request_id`, echoed exactly as received.
nlohmann::json build_agent_answer(ProcessProtocol protocol, const nlohmann::json& request_id,
                                  AgentAnswer answer);

}  // namespace tidewharf
