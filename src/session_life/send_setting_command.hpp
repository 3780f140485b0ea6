#pragma once
// A checked slash command becomes its request in the agent's dialect. The
// document keeps the old value here: the request registers a pending
// operation carrying the entry's id, and the reply handling applies the
// value the agent confirms and takes the entry out of the queue.

#include <optional>
#include <string>

#include "session/session.hpp"
#include "session_life/dispatch_pass.hpp"
#include "session_life/slash_command.hpp"

namespace tidewharf {

// The dialect's refusal of a command it cannot carry (Fast outside Codex);
// none when the command can be sent.
std::optional<std::string> dialect_refusal(AgentDialect dialect, CommandWord word);

// Sends the command and marks the entry sent (for /compact, once the request
// is written). `turn_id` is the running Codex turn, when known. Failures are
// shown on the session.
void send_setting_command(Session& session, const SlashCommand& command, const QueuedEntry& entry,
                          const std::optional<std::string>& turn_id);

}  // namespace tidewharf
