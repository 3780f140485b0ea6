#pragma once
// Requests to the agent whose reply changes the session: each is registered
// as a PendingOperation under a fresh operation id before it is written, and
// one reply task (complete_agent_request) waits for its answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"
#include "session/pending_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// What an approval-mode change of Claude Code or Copilot needs after its
// settings read: the main thread's working directory and the requested mode
// (null when the caller's parameters had none).
struct ApprovalRequest {
  std::string cwd;
  nlohmann::json mode;
};

// Everything the reply task of one request owns.
struct ReplyTaskInput {
  std::weak_ptr<Session> session;  // the session may end before the reply comes
  std::shared_ptr<JsonProcess> process;
  std::uint64_t operation_id = 0;
  ReplyReceiver reply;
  std::string conversation_id;  // the main thread's id
  Agent agent = Agent::ClaudeCode;
  bool copilot_model_change = false;  // a Copilot SetModel: the model list follows
  std::optional<ApprovalRequest> approval;
};

// A fresh operation id: the low 64 bits of a random version-4 UUID, so its
// top two bits are 1 and 0. Not the request id on the wire.
std::uint64_t draw_operation_id();

// Registers `operation`, writes the request and starts its reply task; never
// waits. Fails with "The agent process is not running." without a process,
// and with "The session working directory is missing." for an approval-mode
// change of Claude Code or Copilot whose main thread has no `cwd` text;
// nothing is registered or sent then. Such an approval-mode change writes the
// agent's settings read in place of `method` and `params`. The answer has the
// agent limit (agent_reply_limit; an interrupt's in plain time,
// agent_stop_limit), unless it comes only when the work that the request
// starts is over (a Copilot or ACP prompt, a Copilot compaction).
Result<void> send_agent_request(Session& session, std::string_view method, nlohmann::json params,
                                PendingOperation operation);

}  // namespace tidewharf
