#pragma once
// Starting a new conversation in a freshly launched agent, or resuming a
// saved one, in the agent's own dialect.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct OpenedConversation {
  std::string conversation_id;  // never empty
  // The agent's answer, extended per kind; the session's configuration is
  // read from it.
  nlohmann::json details;
};

struct ConversationRequest {
  Agent agent = Agent::ClaudeCode;
  std::optional<std::string> resume_id;  // the saved conversation to resume
  std::optional<std::filesystem::path> working_directory;
  nlohmann::json handshake;  // the handshake's result object
  std::optional<std::string> claude_conversation_id;  // fixed on Claude Code's command line
};

// Sends the kind's opening requests one at a time and checks each reply;
// the first failure ends the opening and nothing more is sent.
Task<Result<OpenedConversation>> open_conversation(ConversationRequest request, std::shared_ptr<JsonProcess> process);

// The first entry of Copilot's `sessions` that is a local conversation with
// the id.
std::optional<nlohmann::json> find_saved_copilot_session(const nlohmann::json& sessions, const std::string& id);

}  // namespace tidewharf
