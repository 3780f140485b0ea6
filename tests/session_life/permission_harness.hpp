#pragma once
// Permission requests that wait for the browser: a request's handling runs
// as a task of its own, and the test answers it the way the browser does.

#include <optional>

#include "agent_messages/translation_fixture.hpp"
#include "records/tool_status.hpp"
#include "runtime/spawn_task.hpp"
#include "support/eventually.hpp"

namespace tidewharf::testing_support {

// Handles `message` and keeps its answer.
inline Task<void> handle_into(std::shared_ptr<Session> session, nlohmann::json message,
                              std::optional<AgentAnswer>* answer) {
  *answer = co_await handle_agent_message(std::move(session), std::move(message));
}

inline nlohmann::json can_use_tool(const std::string& tool_use_id, const std::string& tool_name = "Bash",
                                   nlohmann::json input = {{"command", "ls"}}) {
  return {{"subtype", "can_use_tool"},
          {"tool_name", tool_name},
          {"tool_use_id", tool_use_id},
          {"input", std::move(input)},
          {"decision_reason", "Bash needs approval"}};
}

inline const PermissionSendersById& claude_requests(const Session& session) {
  return std::get<protocol::ClaudeCode>(session.protocol).permission_requests;
}

// The six status flags of a message, in their fixed order.
inline std::vector<bool> status_of(const nlohmann::json& message) {
  std::vector<bool> flags;
  for (std::string_view flag : kToolStatusFlags) flags.push_back(message.value(std::string(flag), false));
  return flags;
}

inline std::vector<bool> only(std::string_view flag) {
  std::vector<bool> flags;
  for (std::string_view each : kToolStatusFlags) flags.push_back(each == flag);
  return flags;
}

}  // namespace tidewharf::testing_support
