#pragma once
// The first exchange with an agent process, per dialect.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct HandshakeRequest {
  std::string method;
  nlohmann::json params;
};

HandshakeRequest handshake_request(Agent agent);

// Checks the result of the handshake request.
Result<void> check_handshake_result(Agent agent, const nlohmann::json& result);

// Sends the handshake request, awaits and checks its result, and for Codex
// confirms it with the `initialized` notification. Returns the result object.
Task<Result<nlohmann::json>> perform_handshake(Agent agent, std::shared_ptr<JsonProcess> process);

// The session capability `name` that an ACP agent announced in its handshake
// result (agentCapabilities.sessionCapabilities.<name>); null when absent.
const nlohmann::json& session_capability(const nlohmann::json& handshake, std::string_view name);

}  // namespace tidewharf
