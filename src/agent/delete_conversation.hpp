#pragma once
// Deleting one saved conversation: Claude Code's by removing its files from
// the store, Codex, Copilot and Antigravity ones through a short-lived agent
// process. A deletion as a whole has no deadline, but each answer of its agent
// has the agent limit: an agent that never answers would otherwise hold the
// conversation, which nobody may open while it is being deleted, until the
// server stops. Shutdown cuts it short too.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_kind.hpp"
#include "agent/agent_process_report.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

// Whether deleting a conversation of `agent` starts an agent process.
bool deletion_starts_agent(Agent agent);

// Nothing on success, else the text shown to the user.
Task<std::optional<std::string>> delete_conversation(Agent agent, std::string conversation_id);

inline constexpr std::string_view kLinkedProjectRefused =
    "The saved Claude Code conversation lies in a project directory that is a link, and nothing is deleted "
    "through a link.";

// Removes the transcript and its companion directory (a link is removed as a
// link, never followed). A transcript whose project directory is a link is
// left alone (kLinkedProjectRefused).
Task<Result<void>> delete_claude_conversation(std::string conversation_id);

// Launches and greets the agent, puts its process into `slot` and asks it to
// delete the conversation.
Task<Result<void>> delete_agent_conversation(Agent agent, std::shared_ptr<JsonProcess>& slot,
                                             ExitReportSender exit_report, std::string conversation_id);

}  // namespace tidewharf
