/*
 * Wraps the options from a settings change's answer in a `session/update` message, runs it through
 * the ordinary message handler, and then returns the original answer.
 */
#include "agent_config/echo_acp_configuration.hpp"

#include <memory>
#include <utility>

#include "agent_messages/handle_agent_message.hpp"
#include "runtime/json_readers.hpp"
#include "session/pending_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

using nlohmann::json;

Task<Result<json>> echo_acp_configuration(const ReplyTaskInput& input, json outcome) {
  std::shared_ptr<Session> session = input.session.lock();
  if (!session) co_return outcome;
  auto found = session->pending_operations.find(input.operation_id);
  // The operation is only looked up here and stays pending, because handle_agent_reply takes it
  // when it handles the reply. If it is already gone, the answer passes through without an update.
  if (found == session->pending_operations.end() || !is_settings_change(found->second)) co_return outcome;
  json update = {{"method", "session/update"},
                 {"params",
                  {{"sessionId", input.conversation_id},
                   {"update",
                    {{"sessionUpdate", "config_option_update"}, {"configOptions", json_member(outcome, "configOptions")}}}}}};
  AgentAnswer answer = co_await handle_agent_message(std::move(session), std::move(update));
  if (answer.is_error) co_return Error(answer.value.dump());
  co_return outcome;
}

}  // namespace tidewharf
