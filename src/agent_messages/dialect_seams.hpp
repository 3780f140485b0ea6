#pragma once
// The roads of agent messages whose translation comes with its own change:
// the ACP and Codex blocks of translate_agent_message, the Copilot events,
// the Claude Code permission requests, the Codex thread bookkeeping and the
// Codex file previews. Each does the least that its road allows: requests
// that need an answer are refused in the agent's dialect, and notifications
// change nothing, so that a session of such an agent goes on.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_messages/translate_agent_message.hpp"
#include "json_process/agent_answer.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Whether the message still goes on to the common tail.
using GoesOn = bool;

// ACP: a request is answered with -32601 "This ACP request is not supported
// yet." and ends here; a notification goes on.
Result<GoesOn> translate_acp_message(TranslationContext& context);

// Codex (and whatever the ACP block passed on): a Codex request is answered
// with -32601 "Tidewharf does not support this agent request."; every
// message goes on to the tail with nothing collected.
Result<GoesOn> translate_codex_message(TranslationContext& context);

// A Copilot `session.event` of the conversation: no change yet.
Result<void> translate_copilot_event(Session& session, const nlohmann::json& event, const nlohmann::json& data);

// A Claude Code control request body: the permission road. A body without a
// text `subtype` gets the result null; any other is refused with the bare
// text "Tidewharf does not support this Claude Code request.".
Task<AgentAnswer> answer_claude_control_request(std::shared_ptr<Session> session, nlohmann::json request);

// Claude Code gave up a control request; nothing of it is shown yet, so
// nothing needs settling.
void settle_claude_cancellation(Session& session, const nlohmann::json& notice);

// Codex thread bookkeeping for a message that handle_agent_message settles
// without translation: a child thread's start or close, or a notification
// for a thread the document does not hold. Nothing is kept yet.
void note_codex_thread_event(Session& session, const nlohmann::json& message, const std::string& thread_id);

// Sends Codex "turn/interrupt" for a turn of the main thread.
Result<void> interrupt_codex_turn(Session& session, const std::string& turn_id);

}  // namespace tidewharf
