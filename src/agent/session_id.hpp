#pragma once
// SessionId: the browser-visible id of a session, "<agent name>/<conversation
// id>". Only Claude Code and Codex sessions can be addressed by it.

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct ParsedSessionId {
  Agent agent;
  // A Claude Code conversation id that reads as a UUID is in its lower-case
  // hyphenated form, whichever spelling named it: one conversation is one
  // session. Every other id is the text as given.
  std::string conversation_id;

  // "<agent name>/<conversation id>" with the id above.
  std::string session_id() const;
};

inline constexpr std::string_view kOnlyAddressableAgents = "Only Codex and Claude Code are supported.";

// Fails for kinds whose sessions browsers do not address (kOnlyAddressableAgents),
// and for a conversation id longer than the conversation_id_bytes limit. The
// agents name their conversations with UUIDs; a session opened for an id far
// longer would hold it in each of its records, once more for every such
// session a browser asks to open.
Result<ParsedSessionId> parse_session_id(std::string_view text);

// "<agent name>/<conversation id>".
std::string format_session_id(Agent agent, std::string_view conversation_id);

}  // namespace tidewharf
