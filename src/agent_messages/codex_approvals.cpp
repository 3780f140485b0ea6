/*
 * Handles Codex's requests for approval and the later news about the tools they concern.
 * translate_codex_request answers at once through `context.reply`, or parks the request: it stores
 * an entry in the session's `permission_requests`, leaves the receiving end in `approval_wait` and
 * queues a message that shows the approval. settle_resolved_codex_request removes such an entry by
 * its request id. update_codex_tool patches a tool's output or changes, and accepts an update only
 * for the turn that `message_turns` holds for that message.
 */
#include "agent_messages/codex_approvals.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "agent_messages/carry_before_texts.hpp"
#include "agent_messages/convert_codex_item.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/pretty_json.hpp"
#include "json_process/agent_answer.hpp"
#include "records/message.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::string_view kCommandApproval = "item/commandExecution/requestApproval";
constexpr std::string_view kFileChangeApproval = "item/fileChange/requestApproval";
constexpr std::string_view kPermissionGrant = "item/permissions/requestApproval";

// A permission grant is answered with the permissions given, not with a decision, so an empty
// object is how it is refused.
json refused_grant() { return json{{"permissions", json::object()}, {"scope", "turn"}}; }

bool holds(const json& decisions, std::string_view decision) {
  for (const json& offered : decisions) {
    if (offered == decision) return true;
  }
  return false;
}

// A child thread's approval is refused at once: the sub-agent is told no
// rather than left waiting on a card nobody sees.
Result<GoesOn> refuse_child_request(TranslationContext& context, bool is_grant) {
  // A grant is refused without looking at `availableDecisions`, since its answer carries no
  // decision.
  if (is_grant) {
    context.reply = AgentAnswer::result(refused_grant());
    return false;
  }
  const json& decisions = json_member(json_member(context.message, "params"), "availableDecisions");
  std::string decision = "decline";
  // Without a list, "decline" is taken as allowed. With one, the answer must be among the choices:
  // ["accept", "cancel"] gives "cancel", and ["accept"] alone is an error. "decline" is preferred
  // here, whereas main_refusal prefers "cancel".
  if (decisions.is_array()) {
    if (holds(decisions, "decline")) {
      decision = "decline";
    } else if (holds(decisions, "cancel")) {
      decision = "cancel";
    } else {
      return Error("Codex requested approval without a Reject choice.");
    }
  }
  context.reply = AgentAnswer::result(json{{"decision", decision}});
  return false;
}

// The decision that refuses this request on the main thread.
Result<std::string> main_refusal(const json& params) {
  // A list must offer both a plain "accept" and a way to refuse, or the request fails before any
  // card is shown. ["accept", "decline"] gives "decline", ["cancel"] is an error, and no list at
  // all gives "cancel". This runs for grants too, although their refusal does not use the text.
  const json& decisions = json_member(params, "availableDecisions");
  if (!decisions.is_array()) return std::string("cancel");
  if (!holds(decisions, "accept")) return Error("Codex requested approval without a one-time Allow choice.");
  if (holds(decisions, "cancel")) return std::string("cancel");
  if (holds(decisions, "decline")) return std::string("decline");
  return Error("Codex requested approval without a Reject choice.");
}

// True when the user's refusal already covers this turn, or when the agent is being stopped in it.
// One denied turn is held per thread, and a request from another turn of that thread is not
// affected.
bool turn_refused(const Session& session, const std::string& thread_id, const std::string& turn_id) {
  if (auto denied = session.denied_turns.find(thread_id); denied != session.denied_turns.end() && denied->second == turn_id) {
    return true;
  }
  const auto* stopping = std::get_if<agent_state::Stopping>(&session.agent_state);
  return stopping != nullptr && stopping->turn_id == turn_id;
}

// Stands in for a tool message the thread does not hold yet, so the approval has something to
// appear on.
json new_tool_message(const std::string& item_id, std::string_view method) {
  ToolMessage tool;
  if (method == kCommandApproval) {
    tool.name = ToolName::Kind::Command;
  } else if (method == kFileChangeApproval) {
    tool.name = ToolName::Kind::Patch;
  } else {
    tool.name = ToolName::other("request_permissions");
  }
  return message_to_value(Message{item_id, Role::Assistant, std::nullopt, std::move(tool)});
}

// Parks a request of the main thread until it is answered. All checks, and the formatting that may
// fail, come before the session is changed on this path, so a refused or malformed request leaves
// no half-registered entry behind.
Result<GoesOn> main_thread_request(TranslationContext& context, const std::string& method, bool is_grant) {
  Session& session = context.session;
  const json& params = json_member(context.message, "params");
  if (!has_thread(session, context.thread_id)) return Error("Codex requested permission for an unknown thread.");
  auto item_id = as_text(json_member(params, "itemId"));
  if (!item_id) return Error("Codex requested permission without a message ID.");
  auto turn_id = as_text(json_member(params, "turnId"));
  if (!turn_id) return Error("Codex requested permission without a turn ID.");
  auto refusal = main_refusal(params);
  if (!refusal) return std::move(refusal).error();

  const json* messages = thread_messages(session, context.thread_id);
  // Checked ahead of the pending entries, so a request from a refused turn is answered without
  // being registered. A tool message that exists is marked cancelled; none is created for it.
  if (turn_refused(session, context.thread_id, *turn_id)) {
    if (auto index = messages ? find_message_index(*messages, *item_id) : std::nullopt) {
      if (auto done = publish_patch(session, set_tool_status(context.thread_id, *index, ToolStatus::Cancelled)); !done) {
        return std::move(done).error();
      }
    }
    context.reply = AgentAnswer::result(is_grant ? refused_grant() : json{{"decision", *refusal}});
    return false;
  }

  auto* codex = std::get_if<protocol::Codex>(&session.protocol);
  if (codex == nullptr) return Error("Codex permission storage is unavailable.");
  const MessageKey key{context.thread_id, *item_id};
  // Entries are keyed by thread and message, so a second request for the same message would have
  // no place of its own.
  if (codex->permission_requests.contains(key)) {
    return Error("Codex requested overlapping permissions for the same message.");
  }
  const json& request_id = json_member(context.message, "id");
  // settle_resolved_codex_request looks entries up by request id alone and takes the first match,
  // so two pending entries must not share one.
  for (const auto& [held_key, held] : codex->permission_requests) {
    if (held.request_id == request_id) return Error("Codex reused a pending permission request ID.");
  }

  json message;
  if (const json* existing = messages ? find_message(*messages, *item_id) : nullptr) {
    if (!has_text(*existing, "type", "tool")) return Error("Codex requested tool permission for a text message.");
    // A copy is edited and later queued as a whole; the session's own message stays as it is until
    // the upsert is applied.
    message = *existing;
  } else {
    message = new_tool_message(*item_id, method);
  }
  // These changes replace the ones in the copied message. They are moved out, so
  // `approval_changes` must not be read afterwards.
  if (context.approval_changes) message["changes"] = std::move(*context.approval_changes);
  // Exactly one status is left set, which also clears "running" on a tool that had already
  // started.
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";
  // A missing reason becomes null and so clears an earlier one, while a missing command leaves the
  // copied command in place.
  message["reason"] = text_or_null(json_member(params, "reason"));
  if (const json& command = json_member(params, "command"); command.is_string()) message["command"] = command;
  if (is_grant) {
    auto detail = to_pretty_json(json_member(params, "permissions"));
    if (!detail) return std::move(detail).error();
    message["detail"] = std::move(*detail);
  }

  // Without this entry, find_updated_tool would reject later output for the message as belonging
  // to a different turn.
  session.message_turns[key] = *turn_id;
  // The two ends part here: the sender goes into the pending entry, the receiver to the context.
  // Erasing the entry destroys the sender, which ends the wait without an answer.
  auto [sender, receiver] = make_oneshot<json>();
  context.approval_wait = std::move(receiver);
  std::optional<json> permissions;
  if (is_grant) permissions = json_member(params, "permissions");
  // The refusal worked out above travels with the entry, so it is one of the choices this request
  // offered. `permissions` is set only for a grant.
  PendingPermission waiting{*turn_id, std::move(permissions), std::move(*refusal), std::move(sender)};
  waiting.request_id = request_id;
  codex->permission_requests.emplace(key, std::move(waiting));

  context.upserts.push_back(std::move(message));
  context.pending_patch.push_back(replace_op("/unread", true));
  return true;
}

// `index` is a position in the thread's message list and holds only until that list changes, so it
// has to be used before anything is inserted or removed.
struct ToolTarget {
  std::string item_id;
  std::size_t index = 0;
};

// Finds the tool message an update is meant for. The message must exist with type "tool" and must
// have been recorded under the same turn; a message without a recorded turn is rejected like one
// from another turn.
Result<ToolTarget> find_updated_tool(const TranslationContext& context) {
  const json& params = json_member(context.message, "params");
  auto item_id = as_text(json_member(params, "itemId"));
  if (!item_id) return Error("Codex sent a tool update without its message ID.");
  auto turn_id = as_text(json_member(params, "turnId"));
  if (!turn_id) return Error("Codex sent a tool update without its turn ID.");
  const json* messages = thread_messages(context.session, context.thread_id);
  std::optional<std::size_t> found;
  if (messages != nullptr) {
    for (std::size_t index = 0; index < messages->size(); ++index) {
      const json& message = (*messages)[index];
      if (json_member(message, "id") == *item_id && has_text(message, "type", "tool")) {
        found = index;
        break;
      }
    }
  }
  if (!found) return Error("Codex sent output for an unknown tool message.");
  auto turn = context.session.message_turns.find({context.thread_id, *item_id});
  if (turn == context.session.message_turns.end() || turn->second != *turn_id) {
    return Error("Codex sent a tool update for a different turn.");
  }
  return ToolTarget{std::move(*item_id), *found};
}

}  // namespace

Result<GoesOn> translate_codex_request(TranslationContext& context, const std::string& method) {
  const bool is_grant = method == kPermissionGrant;
  const bool is_approval = is_grant || method == kCommandApproval || method == kFileChangeApproval;
  const json& params = json_member(context.message, "params");
  // An approval with a non-null `approvalId` is treated as unsupported on the main thread only. On
  // a child thread it continues to refuse_child_request and gets a normal refusal.
  const bool foreign_approval = context.is_main_thread && params.is_object() && params.contains("approvalId") &&
                                !params["approvalId"].is_null();
  if (!is_approval || foreign_approval) {
    context.reply = AgentAnswer::error(agent_error_object(-32601, "Tidewharf does not support this agent request."));
    return true;
  }
  // Checked before the threads part ways, so a malformed grant is an error on a child thread too,
  // not a refusal.
  if (is_grant && !json_member(params, "permissions").is_object()) {
    return Error("Codex requested an invalid permission grant.");
  }
  if (!context.is_main_thread) return refuse_child_request(context, is_grant);
  return main_thread_request(context, method, is_grant);
}

Result<GoesOn> settle_resolved_codex_request(TranslationContext& context) {
  Session& session = context.session;
  auto* codex = std::get_if<protocol::Codex>(&session.protocol);
  // Another protocol, or a request id that is no longer pending, leaves nothing to settle and
  // counts as success.
  if (codex == nullptr) return true;
  const json& request_id = json_member(json_member(context.message, "params"), "requestId");
  auto entry = codex->permission_requests.begin();
  while (entry != codex->permission_requests.end() && entry->second.request_id != request_id) ++entry;
  if (entry == codex->permission_requests.end()) return true;
  // Copied because erasing the entry destroys the key that `entry->first` refers to, and the key
  // is still needed to find the message.
  const MessageKey key = entry->first;
  // Dropping the sender lets the waiting request lapse.
  codex->permission_requests.erase(entry);

  const json* messages = thread_messages(session, key.first);
  if (messages != nullptr) {
    for (std::size_t index = 0; index < messages->size(); ++index) {
      const json& message = (*messages)[index];
      // Only a message still waiting for approval is cleared. One that has moved on to another
      // status, for example because the answer arrived first, keeps it.
      if (json_member(message, "id") != key.second || !is_true(message, "needs_approval")) continue;
      if (auto done = publish_patch(session, set_tool_status(key.first, index, ToolStatus::None)); !done) {
        return std::move(done).error();
      }
      if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
      // The list is not read again after the patch, which may have changed it.
      break;
    }
  }
  return true;
}

Result<GoesOn> update_codex_tool(TranslationContext& context, const std::string& method) {
  Session& session = context.session;
  auto target = find_updated_tool(context);
  if (!target) return std::move(target).error();
  const json& params = json_member(context.message, "params");
  const std::string message_path = thread_pointer(context.thread_id) + "/messages/" + std::to_string(target->index);
  // A reference into the session's document, so everything needed from it is read before
  // publish_patch runs.
  const json& held = (*thread_messages(session, context.thread_id))[target->index];

  if (method != "item/fileChange/patchUpdated") {
    // The delta is checked while it is still in the message; take_params_text below takes it out.
    const json& delta = json_member(params, "delta");
    if (!delta.is_string()) return Error("Codex sent an invalid tool output update.");
    // Output grows by appending: a long run never rewrites what it wrote.
    const bool has_output = !json_member(held, "output").is_null();
    const std::string path = message_path + "/output";
    std::string text = take_params_text(context, "delta");
    // Appending needs text to append to, so the first piece replaces null. Output null with "ab"
    // becomes "ab", and a following "c" is appended to give "abc".
    PatchOperation operation = has_output ? append_op(path, std::move(text)) : replace_op(path, std::move(text));
    if (auto done = publish_patch(session, patch_of(std::move(operation))); !done) return std::move(done).error();
    if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
    return true;
  }

  // The bare changes are wrapped as a complete item, so they pass through the same conversion as a
  // finished file change and get the same shape.
  auto converted = convert_codex_item(
      json{{"type", "fileChange"}, {"id", target->item_id}, {"changes", json_member(params, "changes")}});
  if (!converted) return std::move(converted).error();
  if (converted->empty()) return Error("Codex returned an invalid file-change message.");
  json changes = std::move((*converted)[0]["changes"]);
  // The patch replaces the whole list, so before-texts that the held message already has would be
  // lost if they were not carried over first.
  carry_before_texts(changes, json_member(held, "changes"));
  if (auto done = publish_patch(session, {replace_op(message_path + "/changes", std::move(changes))}); !done) {
    return std::move(done).error();
  }
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
  return true;
}

}  // namespace tidewharf
