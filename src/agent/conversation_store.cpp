/*
 * Works out the folder from the environment on each call, by the agent's dialect, and passes a
 * failed lookup on as an error.
 */
#include "agent/conversation_store.hpp"

#include <cstdlib>
#include <utility>

#include "agent/agent_traits.hpp"
#include "agent/claude_store.hpp"

namespace tidewharf {
namespace {

constexpr std::string_view kStoreUnknown = "Cannot locate the agent's saved conversations.";

Result<std::filesystem::path> codex_home_dir() {
  if (const char* configured = std::getenv("CODEX_HOME")) return std::filesystem::path(configured);
  // With CODEX_HOME unset and HOME at /home/u the result is /home/u/.codex; whether that folder
  // exists is not checked here.
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".codex";
  return Error(std::string(kStoreUnknown));
}

}  // namespace

Result<ConversationStore> conversation_store(Agent agent) {
  switch (agent_traits(agent).dialect) {
    case AgentDialect::ClaudeCode: {
      auto projects = claude_projects_dir();
      if (!projects) return std::move(projects).error();
      return ConversationStore{"Claude Code", "CLAUDE_CONFIG_DIR", std::move(*projects)};
    }
    case AgentDialect::Codex: {
      auto home = codex_home_dir();
      if (!home) return std::move(home).error();
      return ConversationStore{"Codex", "CODEX_HOME", std::move(*home)};
    }
    // These dialects leave the switch for the error below, the same text that a missing HOME gives
    // for Codex.
    case AgentDialect::Copilot:
    case AgentDialect::Acp: break;
  }
  return Error(std::string(kStoreUnknown));
}

}  // namespace tidewharf
