#pragma once
// Copilot's permission requests are answered with a request of our own.

#include <memory>

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/oneshot.hpp"
#include "session/session.hpp"

namespace tidewharf {

// What the translation of a Copilot "permission.requested" event hands back:
// the browser's answer to wait for, and the id Copilot gave the request.
struct CopilotPermissionWait {
  OneShotReceiver<bool> answer;
  nlohmann::json request_id;
};

// Waits for the answer and tells Copilot: approved once on allow, rejected on
// a denial or when the session gave the request up. A browser's answer lets
// the queue go on once Copilot has taken it; a failed approval ends the agent.
Task<void> answer_copilot_permission(std::shared_ptr<Session> session, CopilotPermissionWait wait);

}  // namespace tidewharf
