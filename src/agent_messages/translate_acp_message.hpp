#pragma once
// The ACP block of the translation of an agent message: `session/update`
// notifications (text pieces, tool calls, configuration options, commands,
// usage, title) and `session/request_permission` requests.

#include <nlohmann/json.hpp>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// False when the block has settled the message itself (a refused or
// cancelled request, an update with nothing for the tail); true when the
// collected messages and operations go on to the common tail.
Result<GoesOn> translate_acp_message(TranslationContext& context);

}  // namespace tidewharf
