#include "agent/session_id.hpp"

#include <string>

#include "agent/agent_traits.hpp"
#include "runtime/limits.hpp"
#include "runtime/uuid_text.hpp"

namespace tidewharf {
namespace {

// Claude Code names a conversation by a UUID, which may be written in any of
// its forms; an id that is not one is left for the loader to refuse.
std::string conversation_key(Agent agent, std::string_view conversation) {
  if (agent_traits(agent).dialect == AgentDialect::ClaudeCode) {
    if (auto uuid = parse_uuid(conversation)) return std::move(*uuid);
  }
  return std::string(conversation);
}

}  // namespace

Result<ParsedSessionId> parse_session_id(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return Error("The session ID must contain an agent ID and a conversation ID.");
  }
  std::string_view conversation = text.substr(slash + 1);
  if (conversation.empty()) return Error("The conversation ID must be nonempty.");
  if (const std::size_t bound = limit_bytes("conversation_id_bytes"); conversation.size() > bound) {
    return Error("The conversation ID must be at most " + std::to_string(bound) + (bound == 1 ? " byte" : " bytes") +
                 " long.");
  }
  std::string_view name = text.substr(0, slash);
  for (Agent agent : kAllAgents) {
    const AgentTraits& traits = agent_traits(agent);
    if (traits.name == name && traits.addressable) {
      return ParsedSessionId{agent, conversation_key(agent, conversation)};
    }
  }
  return Error(std::string(kOnlyAddressableAgents));
}

std::string ParsedSessionId::session_id() const { return format_session_id(agent, conversation_id); }

std::string format_session_id(Agent agent, std::string_view conversation_id) {
  std::string id(agent_name(agent));
  id += '/';
  id += conversation_id;
  return id;
}

}  // namespace tidewharf
