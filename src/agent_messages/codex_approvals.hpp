#pragma once
// Codex approval requests, the requests it settles elsewhere, and the
// updates of a running tool's output and changes.

#include <string>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// A request of Codex: the three approvals wait for the browser (or are
// answered at once); any other request is refused with -32601.
Result<GoesOn> translate_codex_request(TranslationContext& context, const std::string& method);

// "serverRequest/resolved": the waiting approval lapses.
Result<GoesOn> settle_resolved_codex_request(TranslationContext& context);

// "item/commandExecution/outputDelta", "item/fileChange/outputDelta" and
// "item/fileChange/patchUpdated".
Result<GoesOn> update_codex_tool(TranslationContext& context, const std::string& method);

}  // namespace tidewharf
