/*
 * Wraps a message callback so that each message is tested for a final error before it is handed
 * on. The phase is shared and read afresh per message, so a change to its `active` flag counts
 * from the next message.
 */
#include "agent/codex_error_rule.hpp"

#include "agent/agent_traits.hpp"

namespace tidewharf {

bool is_final_codex_error(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  if (method == message.end() || *method != "error") return false;
  auto params = message.find("params");
  // Without a params object nothing promises a retry, so the error counts as final.
  if (params == message.end() || !params->is_object()) return true;
  auto retry = params->find("willRetry");
  return retry == params->end() || *retry != true;
}

void apply_codex_error_rule(Agent agent, const LaunchPhase& phase, const nlohmann::json& message) {
  if (!agent_traits(agent).final_error_ends_launch || !phase.active || !is_final_codex_error(message)) return;
  // The lock yields null while no process exists yet or once it is gone.
  if (auto process = phase.process.lock()) (void)terminate(*process);
}

MessageCallback with_codex_error_rule(Agent agent, std::shared_ptr<const LaunchPhase> phase, MessageCallback next) {
  return [agent, phase = std::move(phase), next = std::move(next)](nlohmann::json message, std::size_t bytes) -> Task<void> {
    apply_codex_error_rule(agent, *phase, message);
    return next(std::move(message), bytes);
  };
}

}  // namespace tidewharf
