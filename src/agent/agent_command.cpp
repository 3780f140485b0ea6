/*
 * Builds the argument list in two steps: the fixed arguments of the kind's traits row, then
 * whatever its dialect adds. Claude Code is given its conversation id on the command line, and the
 * same id goes back to the caller, who thus knows it before the process has said anything. Codex
 * receives its settings as options. Only the Claude Code branch reads resume_id.
 */
#include "agent/agent_command.hpp"

#include "agent/agent_traits.hpp"
#include "runtime/random_uuid.hpp"

namespace tidewharf {
namespace {

// The two Codex permission profiles (manual, and auto extending it) and the
// manual one as the default, so that every change needs the user's approval
// until the user picks otherwise.
const std::vector<std::string> kCodexSettings = {
    "project_root_markers=[]",
    "features.step_model_switching=true",
    "default_permissions=\"tidewharf_manual\"",
    "approval_policy=\"on-request\"",
    "approvals_reviewer=\"user\"",
    R"(permissions.tidewharf_manual_defaults.filesystem={":workspace_roots"={"."="read"},":minimal"="read",":tmpdir"="write"})",
    "permissions.tidewharf_manual_defaults.network.enabled=true",
    "permissions.tidewharf_auto_defaults.extends=\"tidewharf_manual_defaults\"",
    R"(permissions.tidewharf_auto_defaults.filesystem={":workspace_roots"={"."="write",".git"="write",".agents"="write",".codex"="write",".aws"="write"}})",
    "permissions.tidewharf_manual.extends=\"tidewharf_manual_defaults\"",
    "permissions.tidewharf_auto.extends=\"tidewharf_auto_defaults\"",
};

}  // namespace

AgentArguments agent_arguments(Agent agent, const std::optional<std::string>& resume_id) {
  const AgentTraits& traits = agent_traits(agent);
  AgentArguments command;
  command.arguments.assign(traits.arguments.begin(), traits.arguments.end());
  switch (traits.dialect) {
    case AgentDialect::ClaudeCode:
      if (resume_id) {
        // Flag and id form one argument joined by "=", so the id cannot be taken for a flag of its
        // own.
        command.arguments.push_back("--resume=" + *resume_id);
        command.claude_conversation_id = *resume_id;
      } else {
        // The id is copied into the argument first and moved into the result afterwards; the other
        // order would build the argument from a moved-from string.
        std::string id = random_uuid();
        command.arguments.push_back("--session-id=" + id);
        command.claude_conversation_id = std::move(id);
      }
      break;
    case AgentDialect::Codex:
      // Each setting takes two arguments, "-c" and then its key=value text, so the list begins
      // "app-server", "-c", "project_root_markers=[]".
      for (const auto& setting : kCodexSettings) {
        command.arguments.push_back("-c");
        command.arguments.push_back(setting);
      }
      break;
    case AgentDialect::Copilot:
    case AgentDialect::Acp: break;
  }
  return command;
}

}  // namespace tidewharf
