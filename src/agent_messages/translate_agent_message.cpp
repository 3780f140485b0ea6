#include "agent_messages/translate_agent_message.hpp"

#include "agent_messages/translate_acp_message.hpp"
#include "agent_messages/translate_codex_message.hpp"
#include "agent_messages/translate_claude_message.hpp"
#include "agent_messages/translation_tail.hpp"

namespace tidewharf {

Result<void> translate_agent_message(TranslationContext& context) {
  const Agent agent = context.session.agent;
  GoesOn goes_on = true;
  if (agent == Agent::OpenCode || agent == Agent::Gemini || agent == Agent::Antigravity) {
    auto translated = translate_acp_message(context);
    if (!translated) return std::move(translated).error();
    goes_on = *translated;
  }
  if (!goes_on) return {};
  auto translated = agent == Agent::ClaudeCode ? translate_claude_message(context) : translate_codex_message(context);
  if (!translated) return std::move(translated).error();
  if (!*translated) return {};
  return finish_translation(context);
}

}  // namespace tidewharf
