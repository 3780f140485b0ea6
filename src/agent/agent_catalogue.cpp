/*
 * Maps an agent kind to its program, its override variable and its dialect with switches over the
 * enum. agent_program joins the two name lookups: it asks the environment first and falls back to
 * the default name, keeping nothing between calls.
 */
#include "agent/agent_catalogue.hpp"

#include <string>

#include "platform/program_search.hpp"

namespace tidewharf {

std::string_view default_agent_program(Agent agent) noexcept {
  switch (agent) {
    case Agent::ClaudeCode: return "claude";
    case Agent::Codex: return "codex";
    case Agent::Copilot: return "copilot";
    case Agent::OpenCode: return "opencode";
    case Agent::Gemini: return "gemini";
    case Agent::Antigravity: return "agy_acp_server.exe";
  }
  // Reached only by a number outside the enum, since every enumerator returns above; the result is
  // then that of ClaudeCode.
  return "claude";
}

std::string_view agent_override_variable(Agent agent) noexcept {
  switch (agent) {
    case Agent::ClaudeCode: return "TIDEWHARF_CLAUDE";
    case Agent::Codex: return "TIDEWHARF_CODEX";
    case Agent::Copilot: return "TIDEWHARF_COPILOT";
    case Agent::OpenCode: return "TIDEWHARF_OPENCODE";
    case Agent::Gemini: return "TIDEWHARF_GEMINI";
    case Agent::Antigravity: return "TIDEWHARF_ANTIGRAVITY";
  }
  return "TIDEWHARF_CLAUDE";
}

std::filesystem::path agent_program(Agent agent) {
  std::string variable(agent_override_variable(agent));
  if (auto value = platform::environment_variable(variable.c_str())) {
    // The value's bytes are taken as UTF-8 by way of u8string, so a path with non-ASCII letters
    // does not depend on the platform's narrow encoding.
    return std::filesystem::path(std::u8string(value->begin(), value->end()));
  }
  return std::filesystem::path(std::string(default_agent_program(agent)));
}

AgentDialect agent_dialect(Agent agent) noexcept {
  switch (agent) {
    case Agent::ClaudeCode: return AgentDialect::ClaudeCode;
    case Agent::Codex: return AgentDialect::Codex;
    case Agent::Copilot: return AgentDialect::Copilot;
    // OpenCode, Gemini and Antigravity land here, as would a new kind that is given no case.
    default: return AgentDialect::Acp;
  }
}

}  // namespace tidewharf
