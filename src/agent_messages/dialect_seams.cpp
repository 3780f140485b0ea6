/*
 * Gives the minimal handling for agent messages of several dialects. The ACP and Codex steps write
 * a refusal into the shared context's reply and tell by their result whether the message goes on;
 * Claude Code control requests are answered directly.
 */
#include "agent_messages/dialect_seams.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

// The mere presence of `id` decides, so even a null id makes a request.
bool is_request(const nlohmann::json& message) { return message.is_object() && message.contains("id"); }

}  // namespace

Result<GoesOn> translate_acp_message(TranslationContext& context) {
  if (!is_request(context.message)) return true;
  context.reply = AgentAnswer::error(agent_error_object(-32601, "This ACP request is not supported yet."));
  return false;
}

Result<GoesOn> translate_codex_message(TranslationContext& context) {
  // The agent is checked because messages of other agents can arrive here too and must keep their
  // reply untouched.
  if (context.session.agent == Agent::Codex && is_request(context.message)) {
    context.reply = AgentAnswer::error(agent_error_object(-32601, "Tidewharf does not support this agent request."));
  }
  return true;
}

Result<void> translate_copilot_event(Session&, const nlohmann::json&, const nlohmann::json&) { return {}; }

Task<AgentAnswer> answer_claude_control_request(std::shared_ptr<Session>, nlohmann::json request) {
  if (!json_member(request, "subtype").is_string()) co_return AgentAnswer::result(nullptr);
  co_return AgentAnswer::error("Tidewharf does not support this Claude Code request.");
}

void settle_claude_cancellation(Session&, const nlohmann::json&) {}

void note_codex_thread_event(Session&, const nlohmann::json&, const std::string&) {}

Result<void> interrupt_codex_turn(Session&, const std::string&) { return {}; }

}  // namespace tidewharf
