#pragma once
// ConfigDialect: what this folder does for one agent dialect, one row per
// dialect (Claude Code, Codex, Copilot, ACP), picked by the dialect column of
// the agent's traits: configuring a newly opened conversation, applying the
// agent's replies to our requests, the built-in commands it offers, and the
// steps of an approval-mode change.

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/agent_traits.hpp"
#include "agent_config/command_descriptors.hpp"
#include "agent_config/configure_conversation.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/pending_operation.hpp"
#include "session/send_agent_request.hpp"
#include "session/session.hpp"

namespace tidewharf {

struct ConfigDialect {
  AgentDialect dialect;
  Result<void> (*configure)(Session& session, ConversationOpening& opened);
  // Applies the reply (or the error that took its place) to the operation
  // it answers, which handle_agent_reply has taken out of the session's
  // pending operations, and ends the operation.
  Result<void> (*reply)(Session& session, std::uint64_t operation_id, PendingOperation operation,
                        Result<nlohmann::json> outcome);
  std::span<const CommandDescriptor> commands;
  // Applies an approval-mode change once the settings read that begins it
  // (the traits' settings_read_method) has answered with `settings`; `cwd`
  // is the canonical working directory. Null for dialects whose change is
  // the one request.
  Task<Result<nlohmann::json>> (*apply_approval)(const ReplyTaskInput& input, const nlohmann::json& settings,
                                                 const std::string& cwd);
  // Hands what a successful answer tells of the agent's state to the
  // translation, before the reply is applied; its result takes the answer's
  // place. Null for dialects whose answers tell nothing more.
  Task<Result<nlohmann::json>> (*echo_reply)(const ReplyTaskInput& input, nlohmann::json outcome);
};

const ConfigDialect& config_dialect(Agent agent) noexcept;

}  // namespace tidewharf
