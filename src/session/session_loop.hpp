#pragma once
// Where the session core's loop closes.
//
// The core is a loop by nature: a translated agent message or an agent reply
// lets the queue go on, the queue sends a request, and that request's reply
// is handled again. The session's data layer (this folder), the translators
// and the reply handling sit below the session's life, so these few calls
// back up are declared here, once, and defined in the folder named beside
// each. Nothing else in those folders includes a folder above it.

#include "runtime/asio.hpp"
#include "session/send_agent_request.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The reply task of one registered agent request: awaits the reply and
// applies it. Started by send_agent_request; defined in
// agent_config/complete_agent_request.cpp.
Task<void> complete_agent_request(ReplyTaskInput input);

// Sends the next queued user message or command when the agent is free.
// Called whenever something may have freed the agent (a turn ended, a reply
// was handled, the conversation was configured); defined in
// session_life/dispatch_queued_message.cpp.
void dispatch_queued_message(Session& session);

}  // namespace tidewharf
