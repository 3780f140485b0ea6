#include "agent_messages/translate_acp_message.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {

Result<GoesOn> translate_acp_message(TranslationContext& context) {
  if (!context.message.is_object() || !context.message.contains("id")) return true;
  context.reply = AgentAnswer::error(agent_error_object(-32601, "This ACP request is not supported yet."));
  return false;
}

}  // namespace tidewharf
