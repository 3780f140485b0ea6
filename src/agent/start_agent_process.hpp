#pragma once
// Starting an agent program as a child process and bringing it through its
// handshake: shared by a session's launch and by the short-lived processes
// that list or delete saved conversations.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/agent_place.hpp"
#include "agent/agent_process_report.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// What the owner of an agent process hands to the process channel.
struct AgentCallbacks {
  MessageCallback on_message;
  RequestHandler on_request;
  ExitCallback on_exit;
  // When set, handed the process as soon as its channel runs, before the
  // handshake: a wait that counts the agent's signs of work needs them from
  // the start.
  std::function<void(const std::shared_ptr<JsonProcess>&)> on_started{};
};

struct StartedAgent {
  std::shared_ptr<JsonProcess> process;
  nlohmann::json handshake;  // the handshake's result object
  // Claude Code only: the conversation its command line fixed.
  std::optional<std::string> claude_conversation_id;
};

// Spawns the kind's program (in `working_directory` when given; resuming
// `conversation_id` when given), starts the process channel with the
// callbacks and performs the handshake. On a failure after the spawn the
// process is terminated and its clean-up awaited before the error returns,
// so the exit callback has run; when nothing was started it is dropped
// uncalled.
// The process holds its place among the agents running (`place`, taken
// before, or one taken here) until it has ended and been collected.
Task<Result<StartedAgent>> start_agent_process(Agent agent, std::optional<std::filesystem::path> working_directory,
                                               std::optional<std::string> conversation_id,
                                               AgentCallbacks callbacks, std::optional<AgentPlace> place = std::nullopt);

// The message callback of a process that lists or deletes saved
// conversations: nothing it says matters beyond the handshake rule.
MessageCallback route_listing_message();

// Starts the process of one listing or deletion: its messages are ignored,
// its requests refused with `refusal`, its exit report goes to `exit_report`.
// The process is put into `slot` as soon as it runs (so the caller can close
// it whatever comes next, and watch its work); the result is the handshake's
// result object.
Task<Result<nlohmann::json>> start_short_lived_agent(Agent agent, std::shared_ptr<JsonProcess>& slot,
                                                     ExitReportSender exit_report, std::string refusal);

}  // namespace tidewharf
