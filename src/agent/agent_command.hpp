#pragma once
// The command-line arguments each agent kind is started with.

#include <optional>
#include <string>
#include <vector>

#include "agent/agent_kind.hpp"

namespace tidewharf {

struct AgentArguments {
  std::vector<std::string> arguments;
  // Claude Code only: the conversation the command line fixes, the resumed
  // one or a fresh UUID.
  std::optional<std::string> claude_conversation_id;
};

// The arguments that follow the program name. `resume_id` is the saved
// conversation to resume, if any.
AgentArguments agent_arguments(Agent agent, const std::optional<std::string>& resume_id);

}  // namespace tidewharf
