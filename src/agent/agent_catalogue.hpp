#pragma once
// What the server knows of each agent kind: the program that runs it, the
// variable that names another program, the dialect its process speaks, and
// the operations it refuses.

#include <filesystem>
#include <string_view>

#include "agent/agent_kind.hpp"
#include "json_process/process_protocol.hpp"

namespace tidewharf {

enum class AgentDialect { ClaudeCode, Codex, Copilot, Acp };

inline constexpr std::string_view kOpeningNotImplemented =
    "This agent's session opening is not implemented in the server rewrite yet.";
inline constexpr std::string_view kListingNotImplemented = "Session listing is not implemented for this agent yet.";
inline constexpr std::string_view kDeletionNotImplemented = "Session deletion is not implemented for this agent yet.";

// "claude", "codex", "copilot", "opencode", "gemini", "agy_acp_server.exe".
std::string_view default_agent_program(Agent agent) noexcept;

// "TIDEWHARF_CLAUDE", "TIDEWHARF_CODEX", ...
std::string_view agent_override_variable(Agent agent) noexcept;

// The program that runs the kind: the override variable's value when it is
// set (even to nothing), else the default name. Read afresh at every call.
std::filesystem::path agent_program(Agent agent);

AgentDialect agent_dialect(Agent agent) noexcept;

constexpr ProcessProtocol agent_process_protocol(Agent agent) noexcept {
  switch (agent) {
    case Agent::ClaudeCode: return ProcessProtocol::ClaudeStream;
    case Agent::Copilot: return ProcessProtocol::JsonRpcContentLength;
    default: return ProcessProtocol::JsonRpcLines;
  }
}

// OpenCode and Gemini are known kinds whose conversations the server does not
// open, list or delete.
constexpr bool agent_is_refused(Agent agent) noexcept { return agent == Agent::OpenCode || agent == Agent::Gemini; }

}  // namespace tidewharf
