#pragma once
// SessionId: the browser-visible id of a session, "<agent name>/<conversation
// id>". Only Claude Code and Codex sessions can be addressed by it.

#include <string_view>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct ParsedSessionId {
  Agent agent;
  std::string_view conversation_id;  // a slice of the parsed text
};

Result<ParsedSessionId> parse_session_id(std::string_view text);

}  // namespace tidewharf
