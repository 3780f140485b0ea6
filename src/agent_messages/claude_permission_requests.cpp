/*
 * Answers Claude Code's control requests for permission to use a tool. A request may first get an
 * edit preview, is then checked, shown in the main thread as a tool message that needs approval,
 * and left suspended until a decision comes. The sender for that decision sits in the session's
 * permission_requests under the tool use id, and a cancellation erases it there. Reading the
 * preview's file suspends the coroutine, so the checks of session state come after it; from them
 * to the wait for the decision nothing suspends, and what they found still holds when the message
 * is published.
 */
#include "agent_messages/claude_permission_requests.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_messages/claude_record.hpp"
#include "agent_messages/claude_edit_preview.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/file_text_room.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/translation_tail.hpp"
#include "records/file_change.hpp"
#include "runtime/limits.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Runs before the request has been checked, so it tests for itself the members that the preview's
// caller reads without asking.
bool wants_preview(const json& request) {
  return has_text(request, "subtype", "can_use_tool") &&
         (has_text(request, "tool_name", "Write") || has_text(request, "tool_name", "Edit")) &&
         json_member(json_member(request, "input"), "file_path").is_string();
}

const json& main_thread_cwd(const Session& session) {
  return json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "cwd");
}

// The request's checks in their order; the first refusal is the answer.
std::optional<std::string> refusal(const Session& session, const json& request) {
  const json& subtype = json_member(request, "subtype");
  if (subtype != "can_use_tool") return "Tidewharf does not support this Claude Code request.";
  const json& tool_use_id = json_member(request, "tool_use_id");
  if (!tool_use_id.is_string() || tool_use_id.get_ref<const std::string&>().empty()) {
    return "Claude Code requested permission without a tool ID.";
  }
  const json& tool_name = json_member(request, "tool_name");
  if (!tool_name.is_string()) return "Claude Code requested permission without a tool name.";
  if (tool_name == "AskUserQuestion") {
    return "AskUserQuestion is disabled in Tidewharf. Ask the user in a normal conversation message.";
  }
  if (!json_member(request, "input").is_object()) return "Claude Code requested permission without valid tool input.";
  // The approval message is placed in the main thread, which has to be in the document by then.
  if (!has_thread(session, session.conversation_id)) {
    return "Claude Code requested permission before its conversation opened.";
  }
  const auto& requests = std::get<protocol::ClaudeCode>(session.protocol).permission_requests;
  // The map holds one sender for each tool use id, and emplace leaves an existing entry alone: a
  // second request under the same id would have no sender in the map and could not be answered.
  if (requests.contains(tool_use_id.get<std::string>())) {
    return "Claude Code requested overlapping permissions for the same tool.";
  }
  return std::nullopt;
}

// The room of a preview: Claude Code's turn is what followed the person's
// last message in the main thread.
FileTextReservation preview_room(const std::shared_ptr<Session>& session) {
  const json* messages = thread_messages(*session, session->conversation_id);
  if (messages == nullptr || !messages->is_array()) return FileTextReservation(session, 0, limit_bytes("preview_file_text_bytes"));
  std::size_t turn_start = 0;
  for (std::size_t index = 0; index < messages->size(); ++index) {
    // Ends one past the last user message: for the roles user, assistant, user, assistant it is 3,
    // and only the file texts of the last message count as held. Without a user message it stays 0
    // and the whole thread counts.
    if (has_text((*messages)[index], "role", "user")) turn_start = index + 1;
  }
  const std::size_t held =
      held_file_text_bytes(*messages, [&](std::size_t index, const json&) { return index >= turn_start; });
  return FileTextReservation(session, held, limit_bytes("preview_file_text_bytes"));
}

// The tool message the request stands for, waiting for approval.
Result<json> approval_message(const json& request, std::optional<FileChange> preview) {
  const json& input = json_member(request, "input");
  // Dressed up as an assistant record with one tool_use block, so that the converter which handles
  // Claude Code's records builds this message too.
  json record = {{"type", "assistant"},
                 {"message",
                  {{"content", json::array({{{"type", "tool_use"},
                                             {"id", request["tool_use_id"]},
                                             {"name", request["tool_name"]},
                                             {"input", input}}})}}}};
  auto converted = convert_claude_record(record);
  if (!converted) return std::move(converted).error();
  if (converted->size() != 1) return Error("Claude Code requested permission for a tool it did not describe.");
  json message = std::move(converted->front());
  if (preview) {
    // The preview has the real patch and before-text, so it takes the place of whatever changes
    // and detail the conversion gave.
    message["changes"] = json::array({serialize_file_change(*preview)});
    message["detail"] = nullptr;
  }
  // Every status flag is written, not just the one that is set, so none is left over from the
  // conversion.
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";
  message["reason"] = text_or_null(json_member(request, "decision_reason"));
  return message;
}

// In place of the message with the same id, or appended with the thread kept
// to its limit; then the session is unread.
Result<std::vector<PatchOperation>> placement(const Session& session, json message) {
  const std::string thread = thread_pointer(session.conversation_id);
  const json* messages = thread_messages(session, session.conversation_id);
  std::vector<PatchOperation> operations;
  const std::string id = message["id"].get<std::string>();
  // The tool call may already be in the thread under this id; replacing it where it stands keeps
  // the order and avoids a second message with the same id.
  if (auto index = messages ? find_message_index(*messages, id) : std::nullopt) {
    if (!has_text((*messages)[*index], "type", "tool")) {
      return Error("Claude Code requested permission for a text message.");
    }
    operations.push_back(replace_op(thread + "/messages/" + std::to_string(*index), std::move(message)));
  } else {
    const std::size_t count = messages && messages->is_array() ? messages->size() : 0;
    const std::size_t removed = messages_past_limit(count, 1);
    operations.push_back(add_op(thread + "/messages/-", std::move(message)));
    auto trims = remove_leading_messages(thread, removed);
    operations.insert(operations.end(), std::make_move_iterator(trims.begin()), std::make_move_iterator(trims.end()));
  }
  operations.push_back(replace_op("/unread", true));
  return operations;
}

// No value means that the wait ended without a decision, which is an error and not a denial. An
// allow hands the tool's input back as it came; a denial also asks for an interrupt.
AgentAnswer answer_from(const json& request, std::optional<bool> allowed) {
  if (!allowed) return AgentAnswer::error(kPermissionNoLongerPending);
  if (*allowed) return AgentAnswer::result(json{{"behavior", "allow"}, {"updatedInput", request["input"]}});
  return AgentAnswer::result(json{{"behavior", "deny"}, {"message", ""}, {"interrupt", true}});
}

}  // namespace

Task<AgentAnswer> answer_claude_control_request(std::shared_ptr<Session> session, json request) {
  std::optional<FileChange> preview;
  // Declared out here because the reservation has to outlive the preview block: it is taken before
  // the file is read and kept until the texts are in the document.
  FileTextReservation room;
  if (wants_preview(request)) {
    const json& input = json_member(request, "input");
    if (auto path = preview_path(main_thread_cwd(*session), input)) {
      room = preview_room(session);
      preview = co_await build_claude_edit_preview(std::move(*path), request["tool_name"].get<std::string>(),
                                                   preview_input(input), room.bytes());
    }
  }
  // The session can have ended while the preview was built. From here to the wait for the decision
  // nothing suspends.
  if (is_ended(session->agent_state)) co_return AgentAnswer::error("The session is closed.");
  if (!json_member(request, "subtype").is_string()) co_return AgentAnswer::result(nullptr);
  if (auto refused = refusal(*session, request)) co_return AgentAnswer::error(std::move(*refused));

  auto message = approval_message(request, std::move(preview));
  if (!message) co_return AgentAnswer::error(message.error().message());
  auto operations = placement(*session, std::move(*message));
  if (!operations) co_return AgentAnswer::error(operations.error().message());

  const std::string tool_use_id = request["tool_use_id"].get<std::string>();
  auto [sender, receiver] = make_oneshot<bool>();
  auto& requests = std::get<protocol::ClaudeCode>(session->protocol).permission_requests;
  // Stored before the message is published, so that an approval shown to the browser has a sender
  // to go with it.
  requests.emplace(tool_use_id, std::move(sender));
  Result<void> shown = publish_patch(*session, std::move(*operations));
  // Once published, the preview's texts are part of the thread's messages, where a later preview
  // counts them as held; keeping the reservation would count them twice.
  room.release();
  if (shown) shown = refresh_status_flags(*session);
  if (!shown) {
    // Nobody could answer a request the browser never saw: give it up at
    // once rather than leave the agent waiting on it.
    log::warn(log::Target::Session, "Could not show a permission request.", {{"error", shown.error().display()}});
    std::get<protocol::ClaudeCode>(session->protocol).permission_requests.erase(tool_use_id);
    co_return AgentAnswer::error(kPermissionNoLongerPending);
  }
  auto allowed = co_await receiver.receive();
  co_return answer_from(request, allowed);
}

void settle_claude_cancellation(Session& session, const json& notice) {
  const json& tool_use_id = json_member(json_member(notice, "request"), "tool_use_id");
  if (!tool_use_id.is_string()) return;
  const std::string& id = tool_use_id.get_ref<const std::string&>();
  // Erasing destroys the stored sender, so the coroutine waiting on its receiver gets no value and
  // answers that the permission is no longer pending. An unknown id erases nothing.
  std::get<protocol::ClaudeCode>(session.protocol).permission_requests.erase(id);
  Result<void> settled;
  if (const json* messages = thread_messages(session, session.conversation_id); messages && messages->is_array()) {
    for (std::size_t index = 0; index < messages->size(); ++index) {
      const json& message = (*messages)[index];
      // A message that no longer needs approval keeps its status, so a cancellation that comes
      // late does not undo it.
      if (json_member(message, "id") != tool_use_id || !is_true(message, "needs_approval")) continue;
      settled = publish_patch(session, set_tool_status(session.conversation_id, index, ToolStatus::None));
      break;
    }
  }
  // Done even when no message matched, since the pending request may have been erased all the
  // same.
  if (settled) settled = refresh_status_flags(session);
  // A document that refused the change no longer matches what the browsers
  // show: the session cannot go on as if it did.
  if (!settled) report_agent_failure(session, Error(settled.error().message(), ErrorKind::InvalidData));
}

}  // namespace tidewharf
