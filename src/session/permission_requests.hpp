#pragma once
// The agent's permission requests that wait for the browser's answer, per
// dialect. Dropping an entry's sender unanswered counts as cancelled.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/message_key.hpp"
#include "runtime/oneshot.hpp"

namespace tidewharf {

// A Codex approval request: its answer is the JSON result returned to Codex.
struct PendingPermission {
  std::string turn_id;                        // the turn that asked
  std::optional<nlohmann::json> permissions;  // present for a permissions request
  std::string reject_decision;                // the decision that rejects it, e.g. "cancel"
  OneShotSender<nlohmann::json> answer;
  bool approved = false;
  // The user answered; the item may still run, but it no longer waits.
  bool answered = false;
  nlohmann::json request_id = nullptr;  // the agent's JSON-RPC id, as sent
};

// Claude Code and ACP: keyed by tool message id; true allows, false rejects.
using PermissionSendersById = std::map<std::string, OneShotSender<bool>>;
// Copilot: keyed by thread and tool message.
using PermissionSendersByMessage = std::map<MessageKey, OneShotSender<bool>>;
// Codex: keyed by thread and tool message.
using CodexPermissions = std::map<MessageKey, PendingPermission>;

}  // namespace tidewharf
