#include "agent_messages/translate_agent_message.hpp"

#include "agent_messages/message_dialect.hpp"
#include "agent_messages/translation_tail.hpp"

namespace tidewharf {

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
