/*
 * Opens the exchange with an agent process: builds the request for its dialect, awaits the reply,
 * checks it, and only then sends the follow-up notification to kinds whose traits ask for it. The
 * first failure ends the sequence and is returned. An accepted reply goes back whole, so
 * capabilities can be looked up in it afterwards.
 */
#include "agent/handshake.hpp"

#include "agent/agent_reply_limit.hpp"
#include "agent/agent_traits.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

const json kClientInfo = {{"name", "tidewharf"}, {"title", "Tidewharf"}, {"version", "0.1.0"}};

// Exactly the integer 1: 1.0, -1, "1" and an absent member all fail.
bool is_protocol_version_one(const json& value) {
  // The type is tested first because `get` would convert 1.0 to 1 and let it pass.
  return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

}  // namespace

HandshakeRequest handshake_request(Agent agent) {
  switch (agent_traits(agent).dialect) {
    case AgentDialect::ClaudeCode: return {"initialize", json::object()};
    case AgentDialect::Codex:
      return {"initialize", {{"clientInfo", kClientInfo}, {"capabilities", {{"experimentalApi", true}}}}};
    case AgentDialect::Copilot: return {"ping", json::object()};
    case AgentDialect::Acp:
      return {"initialize",
              {{"protocolVersion", 1}, {"clientCapabilities", json::object()}, {"clientInfo", kClientInfo}}};
  }
  return {"initialize", json::object()};
}

Result<void> check_handshake_result(Agent agent, const json& result) {
  if (!result.is_object()) return Error("The agent sent an invalid initialization result.");
  // For the other dialects any object is enough, even an empty one.
  if (agent_traits(agent).dialect != AgentDialect::Acp) return {};
  auto version = result.find("protocolVersion");
  if (version == result.end() || !is_protocol_version_one(*version)) {
    return Error("The agent did not negotiate ACP protocol version 1.");
  }
  auto capabilities = result.find("agentCapabilities");
  // The object may be empty: single capabilities are checked where they are needed, through
  // session_capability.
  if (capabilities == result.end() || !capabilities->is_object()) {
    return Error("The agent did not report its ACP capabilities.");
  }
  return {};
}

Task<Result<json>> perform_handshake(Agent agent, std::shared_ptr<JsonProcess> process) {
  HandshakeRequest request = handshake_request(agent);
  auto reply = co_await ask_agent(*process, request.method, std::move(request.params));
  if (!reply) co_return std::move(reply).error();
  if (auto checked = check_handshake_result(agent, *reply); !checked) co_return std::move(checked).error();
  // Sent only after the check, so an agent whose result was rejected is never told that it is
  // initialized.
  if (agent_traits(agent).sends_initialized_notification) send_notification(*process, "initialized", json::object());
  co_return std::move(*reply);
}

const nlohmann::json& session_capability(const nlohmann::json& handshake, std::string_view name) {
  // A capability announced as {"delete": {}} comes back as an empty object, which a caller can
  // tell from the null of an absent one.
  return json_member(json_member(json_member(handshake, "agentCapabilities"), "sessionCapabilities"), name);
}

}  // namespace tidewharf
