/*
 * Applies one Copilot event to the session document. The entry function finds the thread the event
 * belongs to, adding a child thread where needed, and bundles session, event and thread into a
 * scope that the handlers share. A dispatcher picks the handler by event type, and the handlers
 * publish patches against that thread's messages. Permission requests also register a sender in
 * the session and hand the matching receiver to the caller. Unless a handler ends the event early,
 * the thread is then trimmed to its message limit and the status flags are refreshed.
 */
#include "agent_messages/translate_copilot_event.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "agent_messages/convert_copilot_event.hpp"
#include "agent_messages/add_child_thread.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/copilot_file_diffs.hpp"
#include "agent_messages/file_text_room.hpp"
#include "agent_messages/message_images.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/normalize_file_changes.hpp"
#include "agent_messages/thread_messages.hpp"
#include "agent_messages/translation_tail.hpp"
#include "records/message.hpp"
#include "records/title.hpp"
#include "records/tool_status.hpp"
#include "runtime/limits.hpp"
#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Before it is idle the session is still starting its agent and may be
// handed events that arrived early.
bool is_set_up(const Session& session) {
  // Only Starting counts as not set up, so a session that is stopping passes this test;
  // permission_request checks for Stopping on its own.
  return !std::holds_alternative<agent_state::Starting>(session.agent_state);
}

PermissionSendersByMessage& open_copilot_permissions(Session& session) {
  auto* copilot = std::get_if<protocol::Copilot>(&session.protocol);
  expect(copilot != nullptr, "a Copilot session keeps Copilot permission requests");
  return copilot->permission_requests;
}

// Lives for one event. It holds references to the session and the event, so it must not outlive
// the call that built it; pointer is the JSON pointer of the thread, to which the handlers append
// field names.
struct EventScope {
  Session& session;
  const json& event;
  const json& data;
  std::string thread_id;
  std::string pointer;
  bool is_main_thread = true;

  // Looks the array up on each call, so a handler that asks again after a publish sees the
  // messages as they then stand. The thread must exist, which translate_copilot_event checks
  // before it builds the scope.
  const json& messages() const {
    const json* found = thread_messages(session, thread_id);
    expect(found != nullptr && found->is_array(), "a thread of the session holds its messages");
    return *found;
  }
  std::string message_path(std::size_t index) const { return pointer + "/messages/" + std::to_string(index); }
};

Result<void> publish(Session& session, std::vector<PatchOperation> operations) {
  return publish_patch(session, std::move(operations));
}

// Converts the event into zero or more messages and places each by its ID: a known ID is replaced
// where it stands, a new one is appended. Tools that already have a message get special care,
// because it may hold more than the event does.
Result<void> conversation_items(EventScope& scope) {
  Session& session = scope.session;
  const json& type = json_member(scope.event, "type");
  const bool set_up = is_set_up(session);
  // A manual compaction that starts on the main thread takes its queue entry away. The loop stops
  // after the first pending Compact, so one event removes at most one entry.
  if (scope.is_main_thread && set_up && type == "session.compaction_start" &&
      has_text(scope.data, "trigger", "manual")) {
    for (const auto& [operation_id, operation] : session.pending_operations) {
      const auto* compact = std::get_if<pending::Compact>(&operation);
      if (compact == nullptr) continue;
      if (auto removed = remove_queue_entry(session, compact->queue_entry_id); !removed) return removed;
      break;
    }
  }
  auto converted = convert_copilot_event(scope.event);
  if (!converted) return std::move(converted).error();
  const bool starts_tool = type == "tool.execution_start";
  for (json& value : *converted) {
    const std::string id = json_member(value, "id").get<std::string>();
    // Searched inside the loop because an earlier round may have appended a message, even one with
    // this same ID.
    auto index = find_message_index(scope.messages(), id);
    // For a tool that already has a message, only a start event may change it; an assistant
    // message that mentions the tool again leaves it alone. The "compact" tool is exempt and is
    // simply replaced by its newer value.
    if (index && has_text(value, "type", "tool") && !has_text(value, "name", "compact")) {
      const json& existing = scope.messages()[*index];
      if (!starts_tool) continue;
      // A start event must not turn a tool that still waits for approval, or was rejected or
      // cancelled, into a running one.
      if (is_true(existing, "needs_approval") || is_true(existing, "rejected") || is_true(existing, "cancelled")) {
        continue;
      }
      // Starts from the stored message rather than the converted one, so changes, command and
      // reason set by an earlier permission request survive; only the status flags are rewritten,
      // leaving running as the one that is true.
      value = existing;
      for (std::string_view flag : kToolStatusFlags) value[std::string(flag)] = flag == "running";
    }
    // A user message on the main thread names the conversation only while the title is null, so a
    // title that is already set is kept.
    if (scope.is_main_thread && has_text(value, "role", "user") &&
        json_member(session.document, "title").is_null()) {
      if (auto titled = publish(session, {replace_op("/title", title_value(json_member(value, "text")))}); !titled) {
        return titled;
      }
    }
    PatchOperation placed = index ? replace_op(scope.message_path(*index), std::move(value))
                                  : add_op(scope.pointer + "/messages/-", std::move(value));
    if (auto published = publish(session, {std::move(placed)}); !published) return published;
  }
  if (type == "assistant.message" && set_up) {
    if (auto loaded = load_message_images(session, scope.thread_id, nullptr); !loaded) return loaded;
  }
  if (type == "session.compaction_complete") {
    // Each count is written only if it can be read, so an event without one keeps the earlier
    // figure. The session.usage_info branch in dispatch differs: it writes both fields every time.
    if (auto tokens = read_count(json_member(scope.data, "postCompactionTokens"))) {
      if (auto published = publish(session, {replace_op(scope.pointer + "/context_tokens", *tokens)}); !published) {
        return published;
      }
    }
    if (auto limit = read_count(json_member(scope.data, "tokenLimit"))) {
      if (auto published = publish(session, {replace_op(scope.pointer + "/context_limit", *limit)}); !published) {
        return published;
      }
    }
  }
  return {};
}

// The first piece for a message ID creates the assistant message and later ones are appended to
// its text: "Hel" and then "lo" under one ID give a single message reading "Hello".
Result<void> text_piece(EventScope& scope) {
  auto id = string_member(scope.data, "messageId");
  if (!id) return Error("Copilot streamed text without its message ID.");
  auto piece = string_member(scope.data, "deltaContent");
  if (!piece) return Error("Copilot streamed a message without text.");
  if (auto index = find_message_index(scope.messages(), *id)) {
    return publish(scope.session, patch_of(append_op(scope.message_path(*index) + "/text", std::move(*piece))));
  }
  json message = message_to_value(Message{*id, Role::Assistant, std::nullopt, TextMessage{std::move(piece), {}}});
  return publish(scope.session, {add_op(scope.pointer + "/messages/-", std::move(message))});
}

// A rejection or cancellation already on the message outranks what Copilot reports. After that,
// success must be true, and an exit code can still turn it into a failure: success with exitCode 2
// is Failed, while success with exitCode 0 or none is Completed.
ToolStatus completion_status(const json& message, const json& data) {
  if (is_true(message, "rejected")) return ToolStatus::Rejected;
  if (is_true(message, "cancelled")) return ToolStatus::Cancelled;
  if (!is_true(data, "success")) return ToolStatus::Failed;
  const json& exit_code = json_member(json_member(data, "shellExecution"), "exitCode");
  // The JSON library keeps non-negative numbers it parses as unsigned, and reading one above the
  // signed maximum as int64 would change its value. Such a code is not read at all, and neither is
  // a non-integer one; success alone then decides.
  const bool fits = exit_code.is_number_integer() &&
                    (exit_code.is_number_unsigned()
                         ? exit_code.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                         : true);
  if (!fits || exit_code.get<std::int64_t>() == 0) return ToolStatus::Completed;
  return ToolStatus::Failed;
}

// The edits each element of `edits` stands for, joined in order.
Result<json> edited_files(const json& edits) {
  json changes = json::array();
  // An edit that converts to nothing is skipped, so the result can be shorter than the input,
  // while one that fails to convert fails the whole list.
  for (const json& edit : edits) {
    auto change = copilot_file_change(edit);
    if (!change) return std::move(change).error();
    if (*change) changes.push_back(serialize_file_change(**change));
  }
  return changes;
}

// Gives "src/a.cpp" for "/src/a.cpp" as well as "//src/a.cpp", so an absolute path can equal a
// diff name written without the slash. A path made only of slashes becomes empty.
std::string without_leading_slashes(const std::string& path) {
  std::size_t first = path.find_first_not_of('/');
  return first == std::string::npos ? std::string() : path.substr(first);
}

// Each change takes the diff of its own file from Copilot's multi-file diff;
// a change no file diff names keeps the diff it was built with. A file diff
// goes to the first change that names it as it is; the copies for further
// changes that name the same file share the message's room for file texts,
// and a change past it keeps its own diff.
void attach_file_diffs(json& changes, const json& detailed_content) {
  // Static so that the reference below has a lasting string to bind to when the content is not
  // text, and a long diff need not be copied.
  static const std::string kNone;
  const std::string& text = detailed_content.is_string() ? detailed_content.get_ref<const std::string&>() : kNone;
  // One budget for the whole call, shared by the copies of all file diffs. If three changes name
  // the same file, the first takes the diff without charge and the other two are each charged its
  // full size.
  FileTextBudget copies(limit_bytes("message_file_text_bytes"));
  for (const FileDiff& diff : split_file_diffs(text)) {
    bool placed = false;
    for (json& change : changes) {
      const json& path = json_member(change, "path");
      if (!path.is_string()) continue;
      const std::string name = without_leading_slashes(path.get<std::string>());
      // Either name is enough, so a renamed file is matched by its old or its new path. If a later
      // file diff names the same change, it overwrites the patch set here.
      if ((diff.old_name && name == *diff.old_name) || (diff.new_name && name == *diff.new_name)) {
        if (placed && !copies.take(diff.diff.size())) continue;
        change["patch"] = diff.diff;
        placed = true;
      }
    }
  }
}

// Handles both partial output and completion, told apart by completes. A missing call ID is an
// error, but an ID with no message in the thread is ignored.
Result<void> tool_execution(EventScope& scope, bool completes) {
  auto tool_call_id = string_member(scope.data, "toolCallId");
  if (!tool_call_id) return Error("Copilot returned a tool result without its ID.");
  auto index = find_message_index(scope.messages(), *tool_call_id);
  if (!index) return {};
  // Refers to the stored message itself, so everything needed from it is turned into operations
  // before the publish that changes it.
  const json& message = scope.messages()[*index];
  const std::string path = scope.message_path(*index);
  if (!completes) {
    std::string piece = string_member(scope.data, "partialOutput").value_or("");
    // Text can be appended only to a string, so the first piece replaces an output that is not one
    // yet and the following pieces extend it.
    if (json_member(message, "output").is_string()) {
      return publish(scope.session, patch_of(append_op(path + "/output", std::move(piece))));
    }
    return publish(scope.session, patch_of(replace_op(path + "/output", std::move(piece))));
  }

  std::vector<PatchOperation> operations =
      set_tool_status(scope.thread_id, *index, completion_status(message, scope.data));
  const json& edits = json_member(scope.data, "fileEdits");
  const json& existing_changes = json_member(message, "changes");
  // Changes already on the message, such as those a permission request put there, are kept. The
  // edits and the detailed diff are used only when the message has no changes or an empty list.
  if (edits.is_array() && !(existing_changes.is_array() && !existing_changes.empty())) {
    auto changes = edited_files(edits);
    if (!changes) return std::move(changes).error();
    attach_file_diffs(*changes, json_member(json_member(scope.data, "result"), "detailedContent"));
    operations.push_back(replace_op(path + "/changes", std::move(*changes)));
  }
  // The final content replaces the output gathered from partial results instead of being added to
  // it, which would repeat the text.
  operations.push_back(replace_op(path + "/output", text_or_null(json_member(json_member(scope.data, "result"), "content"))));
  operations.push_back(
      replace_op(path + "/exit_code", integer_or_null(json_member(json_member(scope.data, "shellExecution"), "exitCode"))));
  operations.push_back(replace_op(path + "/error", text_or_null(json_member(json_member(scope.data, "error"), "message"))));
  if (auto published = publish(scope.session, std::move(operations)); !published) return published;
  // A request still waiting for this tool is moot now; dropping its sender
  // answers Copilot with a rejection.
  if (auto* copilot = std::get_if<protocol::Copilot>(&scope.session.protocol)) {
    copilot->permission_requests.erase(MessageKey{scope.thread_id, *tool_call_id});
  }
  return {};
}

// An answer that is already a rejection: the sender is gone before anyone waits.
CopilotPermissionWait rejected_at_once(std::string request_id) {
  auto [sender, receiver] = make_oneshot<bool>();
  return CopilotPermissionWait{std::move(receiver), std::move(request_id)};
}

// FinalStep lets translate_copilot_event trim the thread and refresh the status flags; Done
// returns before either, for events that changed nothing in the document.
enum class Finish { FinalStep, Done };

// Marks the tool's message as needing approval, or creates that message, and pairs a sender kept
// in the session with the receiver placed in wait. The sender is found again by thread and tool
// call ID, so a tool can have only one open request.
Result<Finish> permission_request(EventScope& scope, std::optional<CopilotPermissionWait>& wait) {
  Session& session = scope.session;
  const json& request = json_member(scope.data, "permissionRequest");
  auto tool_call_id = string_member(request, "toolCallId");
  auto request_id = string_member(scope.data, "requestId");
  if (!is_set_up(session)) {
    // Copilot waits for every answer; one that never comes would hold its
    // turn forever, so an early request is refused outright.
    if (request_id) wait.emplace(rejected_at_once(std::move(*request_id)));
    return Finish::Done;
  }
  if (!tool_call_id || tool_call_id->empty()) return Error("Copilot requested permission without a tool ID.");
  if (!request_id) return Error("Copilot requested permission without a request ID.");
  // Comes after the ID checks, so a malformed request fails even while stopping; a well-formed one
  // is refused without touching the document.
  if (std::holds_alternative<agent_state::Stopping>(session.agent_state)) {
    wait.emplace(rejected_at_once(std::move(*request_id)));
    return Finish::Done;
  }

  auto index = find_message_index(scope.messages(), *tool_call_id);
  json message;
  if (index) {
    message = scope.messages()[*index];
  } else {
    // No message exists for this tool yet, so a start event is made up and run through the usual
    // converter. The new message then has the same shape as that of a tool that started normally,
    // with the request's kind as its tool name.
    json started{{"type", "tool.execution_start"},
                 {"data", {{"toolCallId", *tool_call_id}, {"toolName", json_member(request, "kind")}, {"arguments", json::object()}}}};
    auto converted = convert_copilot_event(started);
    if (!converted) return std::move(converted).error();
    expect(!converted->empty(), "a started Copilot tool converts to a message");
    message = std::move(converted->front());
  }
  if (!has_text(message, "type", "tool")) return Error("Copilot requested tool permission for a text message.");
  if (const json& edits = json_member(request, "fileEdits"); edits.is_array()) {
    auto changes = edited_files(edits);
    if (!changes) return std::move(changes).error();
    message["changes"] = std::move(*changes);
    message["name"] = "patch";
    message["detail"] = nullptr;
  }
  // Runs after the file edits and so has the last word on the name: a request with both edits and
  // a command ends up named "command" but keeps its changes.
  if (const json& command = json_member(request, "fullCommandText"); command.is_string()) {
    message["command"] = command;
    message["name"] = "command";
  }
  // The sandbox bypass reason takes precedence over the intention. With neither, null is written,
  // which clears a reason left from an earlier request for the same tool.
  json reason = nullptr;
  if (const json& bypass = json_member(request, "requestSandboxBypassReason"); bypass.is_string()) {
    reason = bypass;
  } else if (const json& intention = json_member(request, "intention"); intention.is_string()) {
    reason = intention;
  }
  message["reason"] = std::move(reason);
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";

  auto& requests = open_copilot_permissions(session);
  MessageKey key{scope.thread_id, *tool_call_id};
  // Checked before anything is stored or published, so a second request fails without disturbing
  // the sender of the first.
  if (requests.contains(key)) return Error("Copilot requested overlapping permissions for one tool.");
  auto [sender, receiver] = make_oneshot<bool>();
  requests.emplace(key, std::move(sender));
  PatchOperation placed = index ? replace_op(scope.message_path(*index), std::move(message))
                                : add_op(scope.pointer + "/messages/-", std::move(message));
  if (auto published = publish(session, {std::move(placed), replace_op("/unread", true)}); !published) {
    // The sender was stored before the publish, so a failure has to take it out again; left
    // behind, it would make the next request for this tool count as overlapping.
    open_copilot_permissions(session).erase(key);
    return std::move(published).error();
  }
  // Filled only once the request is in the document, so a failed publish leaves the caller with
  // nothing to wait for.
  wait.emplace(CopilotPermissionWait{std::move(receiver), std::move(*request_id)});
  return Finish::FinalStep;
}

// Closes a child thread: pending permissions are answered first, then the thread is marked
// inactive with its error, and last its running tools are cancelled. The messages are read anew
// for that last step, after the earlier changes.
Result<void> sub_agent_end(EventScope& scope) {
  answer_pending_permissions(scope.session, scope.thread_id, std::nullopt);
  if (auto published = publish(scope.session, {replace_op(scope.pointer + "/is_active", false),
                                               replace_op(scope.pointer + "/is_thinking", false),
                                               replace_op(scope.pointer + "/error", text_or_null(json_member(scope.data, "error")))});
      !published) {
    return published;
  }
  return publish(scope.session, cancel_running_tools(scope.pointer, scope.messages()));
}

// Chooses the handler by event type. The later groups are narrower: some types count only on child
// threads and some only once the session is set up. An event that matches nothing still yields
// FinalStep, so trimming and the flag refresh follow.
Result<Finish> dispatch(EventScope& scope, std::optional<CopilotPermissionWait>& wait) {
  Session& session = scope.session;
  const json& type_value = json_member(scope.event, "type");
  // A type that is missing or not text becomes an empty string and matches no branch, instead of
  // throwing on conversion.
  const std::string type = type_value.is_string() ? type_value.get<std::string>() : std::string();
  const json& data = scope.data;
  const std::string& t = scope.pointer;
  auto done = [](Result<void> outcome) -> Result<Finish> {
    if (!outcome) return std::move(outcome).error();
    return Finish::FinalStep;
  };

  if (type == "user.message" || type == "assistant.message" || type == "tool.execution_start" ||
      type == "session.compaction_start" || type == "session.compaction_complete") {
    return done(conversation_items(scope));
  }
  if (type == "assistant.message_delta") return done(text_piece(scope));
  if (type == "tool.execution_partial_result") return done(tool_execution(scope, false));
  if (type == "tool.execution_complete") return done(tool_execution(scope, true));
  if (type == "permission.requested") return permission_request(scope, wait);
  if (type == "session.usage_info") {
    return done(publish(session, {replace_op(t + "/context_tokens", number_or_null(json_member(data, "currentTokens"))),
                                  replace_op(t + "/context_limit", number_or_null(json_member(data, "tokenLimit")))}));
  }
  if (type == "session.title_changed") {
    const json title = title_value(text_or_null(json_member(data, "title")));
    // On the main thread this renames the conversation, on a child thread only that child.
    return done(publish(session, {replace_op(scope.is_main_thread ? "/title" : t + "/name", title)}));
  }
  if (type == "subagent.configured") {
    return done(publish(session, {replace_op(t + "/model", text_or_null(json_member(data, "model"))),
                                  replace_op(t + "/effort", text_or_null(json_member(data, "reasoningEffort")))}));
  }
  // For the main thread these types fall through and change nothing here; a model change, for
  // instance, is recorded only for a child.
  if (!scope.is_main_thread) {
    if (type == "session.model_change") {
      return done(publish(session, {replace_op(t + "/model", text_or_null(json_member(data, "newModel"))),
                                    replace_op(t + "/effort", text_or_null(json_member(data, "reasoningEffort")))}));
    }
    if (type == "assistant.turn_start") return done(publish(session, {replace_op(t + "/is_active", true)}));
    if (type == "subagent.completed" || type == "subagent.failed") return done(sub_agent_end(scope));
  }
  if (is_set_up(session)) {
    if (type == "model.call_start" || type == "model.call_finished") {
      // The comparison is the value itself: true when a call starts, false when it finishes.
      return done(publish(session, {replace_op(t + "/is_thinking", type == "model.call_start")}));
    }
    if (type == "session.error") {
      auto text = string_member(data, "message");
      return done(set_thread_error(session, scope.thread_id, text.value_or("Copilot could not complete the request.")));
    }
  }
  return Finish::FinalStep;
}

}  // namespace

// Permission_wait is filled only by a permission request that has to be answered, whether by a
// later decision or by an immediate refusal; other events leave it as it came in.
Result<void> translate_copilot_event(Session& session, const json& event, const json& data,
                                     std::optional<CopilotPermissionWait>& permission_wait) {
  std::string thread_id = session.conversation_id;
  // An event without an agent ID, or with an empty one, belongs to the main conversation.
  if (auto agent_id = string_member(event, "agentId"); agent_id && !agent_id->empty()) thread_id = *agent_id;
  const bool is_main_thread = thread_id == session.conversation_id;
  // A start event goes to add_copilot_child_thread even if the thread exists; other events do so
  // only when their thread is unknown, so a child whose start was not seen can still be added.
  if (!is_main_thread && (has_text(event, "type", "subagent.started") || !has_thread(session, thread_id))) {
    if (auto added = add_copilot_child_thread(session, event); !added) return std::move(added).error();
  }
  // A sub-agent the agent reported closed gets no thread back, so its events have nowhere to go.
  if (!has_thread(session, thread_id)) return {};

  EventScope scope{session, event, data, thread_id, thread_pointer(thread_id), is_main_thread};
  auto finish = dispatch(scope, permission_wait);
  if (!finish) return std::move(finish).error();
  if (*finish == Finish::Done) return {};

  // Trimming waits until the handler is done, because removing messages from the front shifts the
  // indexes that the handler's paths are built from.
  if (const std::size_t removed = messages_past_limit(scope.messages().size(), 0); removed > 0) {
    if (auto trimmed = publish(session, remove_leading_messages(scope.pointer, removed)); !trimmed) {
      return trimmed;
    }
  }
  return refresh_status_flags(session);
}

}  // namespace tidewharf
