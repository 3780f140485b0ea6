#pragma once
// Codex reports a failure it will not retry with an `error` notification and
// may then keep running without ever answering. While the server still waits
// for its handshake or for the conversation to open, such a notification
// ends the process, so that the wait fails instead of hanging.

#include <memory>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "json_process/json_process.hpp"

namespace tidewharf {

// One phase of a launch during which the rule applies. The callbacks hold
// only this record, never the process itself, so they do not keep it alive.
struct LaunchPhase {
  bool active = true;
  std::weak_ptr<JsonProcess> process;  // empty until the process exists
};

// An `error` notification whose `params`.`willRetry` is anything but true.
bool is_final_codex_error(const nlohmann::json& message);

// Terminates the phase's process (without waiting for it) when the kind's
// final errors end its launch (a column of its traits), the phase is active
// and the message is a final error.
void apply_codex_error_rule(Agent agent, const LaunchPhase& phase, const nlohmann::json& message);

// `next` behind the rule: every message still reaches `next`.
MessageCallback with_codex_error_rule(Agent agent, std::shared_ptr<const LaunchPhase> phase, MessageCallback next);

}  // namespace tidewharf
