/*
 * Runs the translator that the session's dialect supplies, if it has one, then the common tail
 * unless that translator settled the message, and holds the helpers that take params members.
 */
#include "agent_messages/translate_agent_message.hpp"

#include "agent_messages/message_dialect.hpp"
#include "agent_messages/translation_tail.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

nlohmann::json take_params_member(TranslationContext& context, const char* name) {
  if (context.owned_message == nullptr) return json_member(json_member(context.message, "params"), name);
  // The move leaves null under this name in the owned message, so each member can be taken once.
  return std::move((*context.owned_message)["params"][name]);
}

std::string take_params_text(TranslationContext& context, const char* name) {
  nlohmann::json text = take_params_member(context, name);
  return std::move(text.get_ref<std::string&>());
}

Result<void> translate_agent_message(TranslationContext& context) {
  const auto translate = message_dialect(context.session.agent).translate;
  if (translate != nullptr) {
    auto translated = translate(context);
    if (!translated) return std::move(translated).error();
    if (!*translated) return {};
  }
  return finish_translation(context);
}

}  // namespace tidewharf
