#pragma once
// Where an agent kind keeps the conversations it saved. The agents run with
// the server's own environment, so the folder that environment names is the
// one they look in when asked to resume a conversation.

#include <filesystem>
#include <string_view>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct ConversationStore {
  // The agent as texts name it: "Claude Code", "Codex".
  std::string_view owner;
  // The variable that moves the store elsewhere.
  std::string_view variable;
  std::filesystem::path folder;
};

// Claude Code: its projects folder (claude_projects_dir). Codex: CODEX_HOME
// as it stands, else HOME joined with `.codex`. A kind whose store the server
// does not read, or an environment without HOME, is "Cannot locate the
// agent's saved conversations.".
Result<ConversationStore> conversation_store(Agent agent);

}  // namespace tidewharf
