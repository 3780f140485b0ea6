/*
 * Sends one request to the agent and leaves its answer to a task of its own. The checks that can
 * fail come first, then the operation is registered, the request written and
 * complete_agent_request spawned. The operation id ties the registered operation to that task,
 * which gets copies of the session's ids and agent kind because it holds the session only weakly.
 */
#include "session/send_agent_request.hpp"

#include "agent/agent_reply_limit.hpp"
#include "agent/agent_traits.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "runtime/random_uuid.hpp"
#include "runtime/spawn_task.hpp"
#include "session/session_loop.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

}  // namespace

std::uint64_t draw_operation_id() {
  const auto uuid = random_uuid_bytes();
  std::uint64_t id = 0;
  // Byte 8 ends up in the top eight bits and byte 15 in the lowest.
  for (std::size_t index = 8; index < 16; ++index) id = (id << 8) | uuid[index];
  return id;
}

Result<void> send_agent_request(Session& session, std::string_view method, json params, PendingOperation operation) {
  if (!session.process) return Error("The agent process is not running.");

  std::optional<std::string_view> replaced_by;
  std::optional<ApprovalRequest> approval;
  // An agent whose traits name no settings read gets `method` and `params` as they came.
  if (std::holds_alternative<pending::SetApprovalMode>(operation)) {
    std::string_view settings_read = agent_traits(session.agent).settings_read_method;
    if (!settings_read.empty()) replaced_by = settings_read;
  }
  if (replaced_by) {
    const json& cwd =
        json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "cwd");
    if (!cwd.is_string()) return Error("The session working directory is missing.");
    json mode = params.is_object() && params.contains("mode") ? params["mode"] : json(nullptr);
    approval.emplace(ApprovalRequest{cwd.get<std::string>(), std::move(mode)});
  }
  // This and the limit below inspect `operation`, so they have to come before it is moved into
  // pending_operations.
  const bool copilot_model_change =
      agent_traits(session.agent).model_change_reads_model_list && std::holds_alternative<pending::SetModel>(operation);
  // A turn may rightly run for hours: the answer that comes at its end has
  // no limit. A stop is bounded in plain time, working agent or not.
  std::optional<ReplyLimit> limit;
  // Tested first, so that an interrupt has its limit with every agent. The limit stays empty only
  // for an operation that starts work with an agent that answers when the work is over.
  if (std::holds_alternative<pending::Interrupt>(operation)) {
    limit = agent_stop_limit();
  } else if (!agent_traits(session.agent).answers_work_when_over || !starts_work(operation)) {
    limit = agent_reply_limit();
  }

  // Drawn again while the id is taken: emplace would keep the older operation and leave the new
  // one unregistered.
  std::uint64_t operation_id = draw_operation_id();
  while (session.pending_operations.contains(operation_id)) operation_id = draw_operation_id();
  // Registered before the request exists, so that its reply always finds it.
  session.pending_operations.emplace(operation_id, std::move(operation));

  ReplyReceiver reply = replaced_by ? send_request(*session.process, *replaced_by, json::object(), std::move(limit))
                                    : send_request(*session.process, method, std::move(params), std::move(limit));

  spawn_task(complete_agent_request(ReplyTaskInput{
      .session = session.self_handle,
      .process = session.process,
      .operation_id = operation_id,
      .reply = std::move(reply),
      .conversation_id = session.conversation_id,
      .agent = session.agent,
      .copilot_model_change = copilot_model_change,
      .approval = std::move(approval),
  }));

  log::debug(log::Target::Session, "Sent an agent request.",
             {{"agent", std::string(agent_name(session.agent))}, {"method", std::string(method)}});
  return {};
}

}  // namespace tidewharf
