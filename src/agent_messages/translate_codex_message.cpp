#include "agent_messages/translate_codex_message.hpp"

namespace tidewharf {

Result<GoesOn> translate_codex_message(TranslationContext& context) {
  if (context.session.agent == Agent::Codex && context.message.is_object() && context.message.contains("id")) {
    context.reply = AgentAnswer::error(agent_error_object(-32601, "Tidewharf does not support this agent request."));
  }
  return true;
}

}  // namespace tidewharf
