/*
 * Settles one reply from Claude Code against the pending operation it answers. An error goes to
 * settle_failure, a confirmed model change to apply_model_change, and the other successes through
 * apply_reply into close_operation. The queue entry is where the requested value is kept, so the
 * success paths read it before close_operation removes the entry. A model change takes two
 * replies: the first shows the new model and asks for a model list whose pending operation carries
 * the same queue entry, and the reply to that list closes the command.
 */
#include "agent_config/handle_claude_reply.hpp"

#include <optional>
#include <string>
#include <variant>

#include "agent_config/claude_model_list.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/send_agent_request.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Guards the unconditional std::get of Rename at the end of apply_reply: a kind added here without
// a branch there would throw std::bad_variant_access.
bool is_handled_kind(const PendingOperation& operation) {
  return std::holds_alternative<pending::ListModels>(operation) ||
         std::holds_alternative<pending::SetModel>(operation) ||
         std::holds_alternative<pending::SetEffort>(operation) ||
         std::holds_alternative<pending::SetApprovalMode>(operation) ||
         std::holds_alternative<pending::Rename>(operation);
}

// The change stays in the queue until it is settled one way or the other.
Result<void> settle_failure(Session& session, const PendingOperation& operation, const Error& failure) {
  // An operation need not have a command behind it; then there is nothing to remove and the
  // failure is only reported.
  if (auto entry = queue_entry_of(operation)) {
    if (auto removed = remove_queue_entry(session, *entry); !removed) return removed;
  }
  if (std::holds_alternative<pending::SetApprovalMode>(operation)) {
    // Half-applied permissions cannot be trusted: show no mode and end the
    // session rather than let it run under settings nobody confirmed.
    if (auto published = publish_patch(session, {replace_op("/approval_mode", nullptr)}); !published) return published;
    report_agent_failure(session, Error("Could not confirm Claude Code permissions. " + failure.display()));
    return {};
  }
  if (auto shown = set_thread_error(session, session.conversation_id, failure.message()); !shown) return shown;
  return refresh_status_flags(session);
}

// Both lists are worked out before anything is published, so a reply that cannot be read leaves
// the document as it was. One patch carries both, so the models and the efforts change together.
Result<void> apply_model_list(Session& session, const json& reply) {
  const json& models = json_member(reply, "models");
  auto ids = claude_model_ids(models);
  if (!ids) return std::move(ids).error();
  // The efforts depend on the model the document shows for the main thread, not on anything in the
  // reply.
  const json& current =
      json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "model");
  auto efforts = claude_effort_choices(models, current);
  if (!efforts) return std::move(efforts).error();
  return publish_patch(session, {replace_op("/available_models", json(*ids)),
                                 replace_op("/available_efforts", std::move(*efforts))});
}

// The command's value, which the agent has just confirmed.
Result<std::string> confirmed_value(const Session& session, const std::string& entry, const char* missing) {
  // The entry must still be in the queue at this point; if it is gone, the caller's text `missing`
  // becomes the error.
  auto value = queue_value(session, entry);
  if (!value) return Error(missing);
  return std::move(*value);
}

// Shows the value that was asked for, since the reply itself is not read. The caller picks the
// place: the effort belongs to the main thread, the approval mode to the whole session.
Result<void> apply_setting(Session& session, const std::string& entry, const char* missing, std::string path) {
  auto value = confirmed_value(session, entry, missing);
  if (!value) return std::move(value).error();
  return publish_patch(session, {replace_op(std::move(path), std::move(*value))});
}

// A confirmed model changes the efforts on offer: they are emptied now and
// filled from the model list asked for here. The command leaves the queue
// with that list.
Result<void> apply_model_change(Session& session, const pending::SetModel& change) {
  auto model = confirmed_value(session, change.queue_entry_id,
                               "The confirmed Claude Code model change is missing from the queue.");
  if (!model) return std::move(model).error();
  const std::string thread = thread_pointer(session.conversation_id);
  // The new model has to be in the document before the list is asked for, because apply_model_list
  // looks up the efforts by it.
  auto published = publish_patch(
      session, {replace_op(thread + "/model", std::move(*model)), replace_op("/available_efforts", json::array())});
  if (!published) return published;
  // Handing the entry to the list operation keeps the command queued for now. If the list fails
  // instead, settle_failure removes the entry and the new model stays shown.
  auto sent = send_agent_request(session, "list_models", json::object(),
                                 pending::ListModels{std::nullopt, change.queue_entry_id});
  if (!sent) return sent;
  return refresh_status_flags(session);
}

Result<void> apply_reply(Session& session, const PendingOperation& operation, const json& reply) {
  const std::string thread = thread_pointer(session.conversation_id);
  if (std::holds_alternative<pending::ListModels>(operation)) return apply_model_list(session, reply);
  if (const auto* effort = std::get_if<pending::SetEffort>(&operation)) {
    return apply_setting(session, effort->queue_entry_id,
                         "The confirmed Claude Code effort change is missing from the queue.", thread + "/effort");
  }
  if (const auto* mode = std::get_if<pending::SetApprovalMode>(&operation)) {
    return apply_setting(session, mode->queue_entry_id,
                         "The confirmed Claude Code permission change is missing from the queue.", "/approval_mode");
  }
  // The only kind left of those that is_handled_kind lets through and that reach this function.
  const auto& rename = std::get<pending::Rename>(operation);
  auto title = confirmed_value(session, rename.queue_entry_id,
                               "The confirmed Claude Code title change is missing from the queue.");
  if (!title) return std::move(title).error();
  return publish_patch(session, {replace_op("/title", title_text(*title))});
}

// The end of every settled operation but a model change.
Result<void> close_operation(Session& session, const PendingOperation& operation) {
  // The entry goes before the dispatch below, so the settled command is no longer in the queue
  // when the next message is chosen.
  if (auto entry = queue_entry_of(operation)) {
    if (auto removed = remove_queue_entry(session, *entry); !removed) return removed;
  }
  const json& error =
      json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "error");
  // An error on the main thread holds the queue back: nothing is dispatched while one is shown.
  if (error.is_null()) dispatch_queued_message(session);
  return refresh_status_flags(session);
}

}  // namespace

Result<void> handle_claude_reply(Session& session, std::uint64_t, PendingOperation operation, Result<json> outcome) {
  if (!is_handled_kind(operation)) return Error("This Claude Code operation is not implemented yet.");
  if (!outcome) return settle_failure(session, operation, outcome.error());
  // Returns without close_operation, which would remove the entry the coming model list still
  // needs.
  if (const auto* change = std::get_if<pending::SetModel>(&operation)) return apply_model_change(session, *change);
  if (auto applied = apply_reply(session, operation, *outcome); !applied) return applied;
  return close_operation(session, operation);
}

}  // namespace tidewharf
