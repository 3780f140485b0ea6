/*
 * Turns Codex notifications into patches of the session document and changes of the agent state.
 * The entry function at the end picks one handler by method; a handler reads the message's params,
 * returns an error when a field it needs is absent or malformed, and otherwise says whether the
 * message goes on to the common tail (true) or ends here (false). Several handlers split on the
 * main thread: a child thread is patched directly, while the main thread also moves the agent
 * state. Results for later steps are left in the context, as its pending item, thread error or
 * settings entry.
 */
#include "agent_messages/codex_notifications.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent_messages/codex_settings.hpp"
#include "agent_messages/codex_turn_completion.hpp"
#include "agent_messages/codex_turn_state.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/read_codex_thread.hpp"
#include "agent_messages/thread_messages.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Idle or any later state: the conversation is open.
bool is_open(const AgentState& state) { return !std::holds_alternative<agent_state::Starting>(state); }

// Hands out a reference into the context's message, not a copy, so it must not outlive that
// message.
const json& params_of(const TranslationContext& context) { return json_member(context.message, "params"); }

// The reference points into the live document. After a patch it has to be looked up again, as
// settings_updated does before it compares the new settings.
const json& thread_value(const Session& session, const std::string& thread_id) {
  return json_member(json_member(session.document, "threads"), thread_id);
}

// The last step of handlers that only patch: goes_on is returned if the patch succeeds, and its
// error takes the place of goes_on if not. The status flags are not refreshed here.
Result<GoesOn> published(Session& session, std::vector<PatchOperation> operations, GoesOn goes_on) {
  if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  return goes_on;
}

// The last step of handlers that have already published: goes_on passes through unless the refresh
// fails.
Result<GoesOn> refreshed_after_notification(Session& session, GoesOn goes_on) {
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
  return goes_on;
}

// Four outcomes: a retry changes nothing, a child's error goes straight to its thread, an open
// main thread leaves the error to the tail, and a main thread still starting gets it here together
// with the failure of its pending operations.
Result<GoesOn> error_notification(TranslationContext& context) {
  Session& session = context.session;
  const json& params = params_of(context);
  auto text = as_text(json_member(json_member(params, "error"), "message"));
  // Checked before the retry flag, so even a notice that Codex will retry has to carry a message.
  if (!text) return Error("Codex sent an error without a message.");
  // Codex is trying again; the failure is not final.
  if (json_member(params, "willRetry") == json(true)) return false;
  const std::string thread = thread_pointer(context.thread_id);
  // Both fields go in one patch, so the child is never published as active with its final error.
  if (!context.is_main_thread) {
    return published(session, {replace_op(thread + "/error", *text), replace_op(thread + "/is_active", false)}, false);
  }
  if (is_open(session.agent_state)) {
    // The error answers the settings command that waited for Codex.
    if (auto operation = take_codex_settings_operation(session)) {
      context.refused_settings_entry = queue_entry_of(*operation);
    }
    // Nothing is published for the main thread here: the text waits in the context, and returning
    // true hands it on.
    context.thread_error = std::move(*text);
    return true;
  }
  // The conversation is still starting. The error is put in the document and the flags are
  // refreshed before the waiting operations are failed, and the message ends here.
  if (auto shown = set_thread_error(session, context.thread_id, *text); !shown) return std::move(shown).error();
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
  fail_pending_operations(session);
  return false;
}

// For the main thread the turn ID goes into the agent state; for a child it goes into
// thread_turns, and the document shows the child active.
Result<GoesOn> turn_started(TranslationContext& context) {
  Session& session = context.session;
  auto turn_id = as_text(json_member(json_member(params_of(context), "turn"), "id"));
  if (!turn_id) return Error("Codex started a turn without its ID.");
  if (context.is_main_thread) {
    AgentState& state = session.agent_state;
    // The state holds one alternative, so at most one of these three tests matches. In Idle none
    // does, and the ID reaches the session only through note_main_turn_started.
    if (auto* starting = std::get_if<agent_state::Starting>(&state)) starting->turn_id = *turn_id;
    if (auto* running = std::get_if<agent_state::Running>(&state)) running->turn_id = *turn_id;
    if (auto* stopping = std::get_if<agent_state::Stopping>(&state)) stopping->turn_id = *turn_id;
    if (auto noted = note_main_turn_started(session, turn_id); !noted) return std::move(noted).error();
    return true;
  }
  protocol::Codex& codex = codex_protocol(session);
  // Replaces the ID of an earlier turn. turn_completed compares with this entry to recognise a
  // completion that arrives after a newer turn has begun.
  codex.thread_turns[context.thread_id] = *turn_id;
  // A text held for this thread is shown again as its error; with none, null clears what the
  // previous turn left.
  json error = nullptr;
  if (auto text = codex.thread_texts.find(context.thread_id); text != codex.thread_texts.end()) {
    error = text->second;
  }
  const std::string thread = thread_pointer(context.thread_id);
  return published(session, {replace_op(thread + "/is_active", true), replace_op(thread + "/error", std::move(error))},
                   true);
}

// The error text for a child's failed turn: Codex's own message, or the fixed sentence when the
// turn carries none.
std::string failed_turn_text(const json& turn) {
  return as_text(json_member(json_member(turn, "error"), "message")).value_or("The agent failed to complete its work.");
}

// Settles permissions and tools for either kind of thread, then hands the main thread to
// complete_codex_main_turn and finishes a child here.
Result<GoesOn> turn_completed(TranslationContext& context) {
  Session& session = context.session;
  const json& turn = json_member(params_of(context), "turn");
  auto turn_id = as_text(json_member(turn, "id"));
  if (!turn_id) return Error("Codex completed a turn without its ID.");
  auto status = as_text(json_member(turn, "status"));
  if (!status) return Error("Codex completed a turn without its status.");
  // The status is checked before anything is changed, so an unknown one leaves permissions, tools
  // and pending operations as they were.
  if (*status != "completed" && *status != "interrupted" && *status != "failed") {
    return Error("Codex returned an invalid completed-turn status.");
  }
  // Done before the messages are looked up, so the tool operations below are built from the
  // document as this call leaves it.
  answer_pending_permissions(session, context.thread_id, *turn_id);
  // Only collected here. They are published later, in the same patch as the other changes that the
  // turn's end brings.
  auto operations = stop_turn_tools(thread_pointer(context.thread_id),
                                    json_member(thread_value(session, context.thread_id), "messages"),
                                    context.thread_id, *turn_id, session.message_turns);
  if (context.is_main_thread) {
    if (auto done = complete_codex_main_turn(session, *turn_id, *status, turn, std::move(operations)); !done) {
      return std::move(done).error();
    }
    return true;
  }
  // A request to interrupt this turn has nothing left to wait for. Interrupts of other turns or
  // threads stay pending.
  std::erase_if(session.pending_operations, [&](const auto& entry) {
    const auto* interrupt = std::get_if<pending::Interrupt>(&entry.second);
    return interrupt != nullptr && interrupt->thread_id == context.thread_id && interrupt->turn_id == *turn_id;
  });
  protocol::Codex& codex = codex_protocol(session);
  // A newer turn may already run in this child. With t2 recorded and t1 completing, only the tool
  // changes of t1 are published, and the activity and error of t2 stay untouched. A missing entry,
  // or one without an ID, counts as a match.
  auto current = codex.thread_turns.find(context.thread_id);
  if (current != codex.thread_turns.end() && current->second && *current->second != *turn_id) {
    if (!operations.empty()) {
      if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
    }
    return refreshed_after_notification(session, false);
  }
  codex.thread_turns.erase(context.thread_id);
  // A failed turn shows its own text; otherwise a text held for the thread is shown; with neither,
  // null clears the error.
  json error = nullptr;
  if (*status == "failed") {
    error = failed_turn_text(turn);
  } else if (auto text = codex.thread_texts.find(context.thread_id); text != codex.thread_texts.end()) {
    error = text->second;
  }
  const std::string thread = thread_pointer(context.thread_id);
  // Added to the tool operations so that stopped tools, the inactive flag and the error appear
  // together.
  operations.push_back(replace_op(thread + "/is_active", false));
  operations.push_back(replace_op(thread + "/error", std::move(error)));
  if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  return refreshed_after_notification(session, false);
}

// Publishes nothing for the item itself: it is checked, completed and left as the context's
// pending item, which upsert_codex_item converts. Sub-agent activity ends here instead.
Result<GoesOn> item_notification(TranslationContext& context, const std::string& method) {
  Session& session = context.session;
  const json& params = params_of(context);
  auto turn_id = as_text(json_member(params, "turnId"));
  if (!turn_id) return Error("Codex sent a conversation item without its turn ID.");
  // The item now belongs to this function. The references type and receivers point into it and
  // hold only until it is moved into the pending item below.
  json item = take_params_member(context, "item");
  const json& type = json_member(item, "type");
  if (type == "subAgentActivity") {
    // Sub-agent progress is shown by reading the sub-agent's own thread.
    if (json_member(item, "kind") == "started") return false;
    // Only a child the document already holds is read again; for another one the activity is
    // passed over.
    if (auto child = as_text(json_member(item, "agentThreadId")); child && has_thread(session, *child)) {
      if (auto read = read_codex_thread(session, *child); !read) return std::move(read).error();
    }
    return false;
  }
  // Collaboration calls other than a spawn may name threads the document does not hold yet. Those
  // are read now, so that they are present when the call itself goes on as an item.
  if (type == "collabAgentToolCall" && json_member(item, "tool") != json("spawnAgent")) {
    const json& receivers = json_member(item, "receiverThreadIds");
    if (receivers.is_array()) {
      for (const json& receiver : receivers) {
        // Entries that are not strings are skipped rather than refused, and a known thread is not
        // read again.
        if (!receiver.is_string() || has_thread(session, receiver.get_ref<const std::string&>())) continue;
        if (auto read = read_codex_thread(session, receiver.get<std::string>()); !read) return std::move(read).error();
      }
    }
  }
  const bool started = method == "item/started";
  if (started && context.is_main_thread) {
    // An item that starts while the main thread is idle and shows an error is not taken as a sign
    // that its turn runs, so note_main_turn_started is not called for it.
    const bool idle_with_error = std::holds_alternative<agent_state::Idle>(session.agent_state) &&
                                 !json_member(thread_value(session, context.thread_id), "error").is_null();
    if (!idle_with_error) {
      if (auto noted = note_main_turn_started(session, turn_id); !noted) return std::move(noted).error();
    }
  }
  // Fills in a status only when Codex sent none, and only for a start; a completed item is passed
  // on as it came.
  if (started && item.is_object() && !item.contains("status")) item["status"] = "inProgress";
  // Both values are moved, so this has to follow the last use of the turn ID and of the references
  // into the item.
  context.pending_item = PendingItem{std::move(item), std::move(turn_id)};
  return true;
}

// Appends a piece of streamed text to its message, or makes the message if none has that ID.
// Either way the turn ID is required, since it ties the message to its turn.
Result<GoesOn> text_delta(TranslationContext& context) {
  Session& session = context.session;
  const json& params = params_of(context);
  auto item_id = as_text(json_member(params, "itemId"));
  if (!item_id) return Error("Codex sent assistant text without its message ID.");
  auto turn_id = as_text(json_member(params, "turnId"));
  if (!turn_id) return Error("Codex sent assistant text without its turn ID.");
  const json& delta = json_member(params, "delta");
  if (!delta.is_string()) return Error("Codex sent an invalid assistant text update.");

  // Points into the document, so the index and the checks below hold only until the patch is
  // published.
  const json* messages = thread_messages(session, context.thread_id);
  std::optional<std::size_t> index;
  if (messages != nullptr && messages->is_array()) {
    // Searched from the end, as streamed text normally belongs to a recent message. The test
    // lowers i before the body runs: three messages are visited as 2, 1, 0, and an empty list is
    // not entered.
    for (std::size_t i = messages->size(); i-- > 0;) {
      if (json_member((*messages)[i], "id") == *item_id) {
        index = i;
        break;
      }
    }
  }
  if (!index) {
    // The first piece of a message Codex has not announced makes the message.
    json item = {{"type", "agentMessage"}, {"id", *item_id}, {"text", take_params_text(context, "delta")}};
    // Takes the same way as an announced item. Plan text arrives here too and makes the same type
    // of item.
    context.pending_item = PendingItem{std::move(item), std::move(turn_id)};
    return true;
  }
  const json& message = (*messages)[*index];
  // The ID alone is not enough: appending needs an assistant message of type text, so a tool or
  // user message with that ID is refused.
  if (!has_text(message, "role", "assistant") || !has_text(message, "type", "text")) {
    return Error("Codex sent assistant text for a different message type.");
  }
  // Recorded turns are keyed by thread and message ID together. A message without a record is
  // refused just like one of another turn.
  auto turn = session.message_turns.find({context.thread_id, *item_id});
  if (turn == session.message_turns.end() || turn->second != *turn_id) {
    return Error("Codex sent assistant text for a different turn.");
  }
  // An empty piece would change nothing, so no patch is sent and the message ends here. Tested
  // before the text is taken out of the params.
  if (delta.get_ref<const std::string&>().empty()) return false;
  // For the message at index 4 the path is the thread's pointer followed by /messages/4/text.
  const std::string path = thread_pointer(context.thread_id) + "/messages/" + std::to_string(*index) + "/text";
  std::vector<PatchOperation> operations = patch_of(append_op(path, take_params_text(context, "delta")));
  // Marked unread once only: later pieces find it true and send the append alone. While the
  // conversation is still starting, incoming text does not mark it.
  if (is_open(session.agent_state) && json_member(session.document, "unread") != json(true)) {
    operations.push_back(replace_op("/unread", true));
  }
  if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  return refreshed_after_notification(session, true);
}

// For the main thread the name becomes the session's title; for a child it becomes the thread's
// name, or is asked for when Codex sent none.
Result<GoesOn> name_updated(TranslationContext& context) {
  Session& session = context.session;
  const json& params = params_of(context);
  // A null name is valid, but an absent key is an error, so the two are told apart here.
  if (!params.is_object() || !params.contains("threadName")) return Error("Codex sent a title update without its title.");
  const json& name = params["threadName"];
  if (!name.is_null() && !name.is_string()) return Error("Codex sent an invalid title.");
  if (context.is_main_thread) {
    if (auto done = publish_patch(session, {replace_op("/title", title_value(name))}); !done) {
      return std::move(done).error();
    }
    return refreshed_after_notification(session, true);
  }
  // Earlier reads of this child are no longer waited for, as this notification is newer. This has
  // to come before the request below, or the read it registers would be dropped as well.
  std::erase_if(session.pending_operations, [&](const auto& entry) {
    const auto* read = std::get_if<pending::ReadThread>(&entry.second);
    return read != nullptr && read->thread_id == context.thread_id;
  });
  // A null or empty name shows nothing useful, so the thread is read instead, without its turns
  // because only its details are wanted.
  if (name.is_string() && !name.get_ref<const std::string&>().empty()) {
    if (auto done = publish_patch(session, {replace_op(thread_pointer(context.thread_id) + "/name", name)}); !done) {
      return std::move(done).error();
    }
  } else if (auto sent = send_agent_request(session, "thread/read",
                                            {{"threadId", context.thread_id}, {"includeTurns", false}},
                                            pending::ReadThread{context.thread_id});
             !sent) {
    return std::move(sent).error();
  }
  return refreshed_after_notification(session, true);
}

// Codex names no turn here, so for the main thread an active status is noted without an ID. Any
// other status changes nothing for it; a child simply takes the flag.
Result<GoesOn> status_changed(TranslationContext& context) {
  Session& session = context.session;
  const bool active = json_member(json_member(params_of(context), "status"), "type") == json("active");
  if (context.is_main_thread) {
    if (active) {
      if (auto noted = note_main_turn_started(session, std::nullopt); !noted) return std::move(noted).error();
    }
    return true;
  }
  return published(session, {replace_op(thread_pointer(context.thread_id) + "/is_active", active)}, true);
}

// Whether the document after the update shows what the queued command asked.
bool settings_agree(const Session& session, const json& thread, const PendingOperation& operation,
                    const std::string& value) {
  // Called after the reported settings were published, so the document values compared here are
  // the ones Codex just sent.
  if (std::holds_alternative<pending::SetModel>(operation)) return json_member(thread, "model") == value;
  if (std::holds_alternative<pending::SetEffort>(operation)) return json_member(thread, "effort") == value;
  // The approval mode is kept at the top of the document, not in the thread like the other
  // settings.
  if (std::holds_alternative<pending::SetApprovalMode>(operation)) {
    return json_member(session.document, "approval_mode") == value;
  }
  // The queue holds text and the document a boolean: "on" has to match true, and any other value
  // false.
  if (std::holds_alternative<pending::SetFast>(operation)) return json_member(thread, "fast") == json(value == "on");
  // A combined settings update has no single value to compare; Codex's report is its confirmation.
  return true;
}

// A queue that is missing or not an array counts as empty.
bool queue_holds(const Session& session, const std::string& entry_id) {
  const json& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return false;
  for (const json& entry : queue) {
    if (json_member(entry, "id") == entry_id) return true;
  }
  return false;
}

// Publishes the reported settings first, then takes the settings command that was waiting, if
// there is one, and compares it with the result.
Result<GoesOn> settings_updated(TranslationContext& context) {
  Session& session = context.session;
  const json& settings = json_member(params_of(context), "threadSettings");
  const json& model = json_member(settings, "model");
  const json& cwd = json_member(settings, "cwd");
  if (!model.is_string() || !cwd.is_string()) return Error("Codex sent incomplete thread settings.");
  const std::string thread = thread_pointer(context.thread_id);
  if (!context.is_main_thread) {
    // A child waits for no command, so its patch is the whole work. Its Fast value may be null for
    // an unknown tier, unlike the main thread's below.
    return published(session,
                     {replace_op(thread + "/cwd", cwd), replace_op(thread + "/model", model),
                      replace_op(thread + "/effort", text_or_null(json_member(settings, "effort"))),
                      replace_op(thread + "/fast", child_thread_fast(settings))},
                     false);
  }
  // Has to be read before the patch: afterwards the document holds the new model and the two would
  // be equal.
  const bool model_changed = json_member(thread_value(session, context.thread_id), "model") != model;
  // Settings that match neither mode are shown as null, so an earlier mode does not stay on
  // display.
  auto mode = codex_approval_mode(settings);
  std::vector<PatchOperation> operations{replace_op(thread + "/model", model), replace_op(thread + "/cwd", cwd),
                                         replace_op(thread + "/effort", text_or_null(json_member(settings, "effort"))),
                                         replace_op(thread + "/fast", is_fast_tier(json_member(settings, "serviceTier"))),
                                         replace_op("/approval_mode", mode ? json(*mode) : json(nullptr))};
  // The efforts and the Fast option shown belong to the old model, so they are cleared until a
  // model list is read.
  if (model_changed) {
    operations.push_back(replace_op("/available_efforts", json::array()));
    operations.push_back(replace_op("/fast_available", false));
  }
  if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();

  // Taken only after the patch, because settings_agree compares the command with the published
  // document.
  auto operation = take_codex_settings_operation(session);
  if (!operation) {
    // The model changed without a command waiting, so the list is asked for with no queue entry
    // attached.
    if (model_changed) {
      if (auto sent = send_agent_request(session, "model/list", {{"includeHidden", false}}, pending::ListModels{});
          !sent) {
        return std::move(sent).error();
      }
    }
    return true;
  }
  auto entry_id = queue_entry_of(*operation);
  // The operation did not come from the queue, so there is no entry to compare or settle.
  if (!entry_id) return true;
  if (!queue_holds(session, *entry_id)) return Error("The pending settings command is absent from the queue.");
  const std::string value = queue_value(session, *entry_id).value_or("");
  // With "on" queued for Fast and a null service tier reported, the document now holds false while
  // true was asked, so the two differ and the thread error is set. The thread is looked up anew
  // because the patch changed it.
  if (!settings_agree(session, thread_value(session, context.thread_id), *operation, value)) {
    context.refused_settings_entry = *entry_id;
    context.thread_error = "Codex reported settings that differ from the queued command.";
    return true;
  }
  // The list request carries the entry ID. settings_unconfirmed looks for exactly that, so a stop
  // under way does not finish before the list arrives.
  if (std::holds_alternative<pending::SetModel>(*operation)) {
    // The new model's efforts arrive with the list; the command stays queued until then.
    if (auto sent = send_agent_request(session, "model/list", {{"includeHidden", false}},
                                       pending::ListModels{std::nullopt, *entry_id});
        !sent) {
      return std::move(sent).error();
    }
    return true;
  }
  context.refused_settings_entry = *entry_id;
  return true;
}

// The tokens shown are those under "last". With 12000 there and a null window, the thread gets
// 12000 tokens and a null limit.
Result<GoesOn> token_usage(TranslationContext& context) {
  const json& usage = json_member(params_of(context), "tokenUsage");
  auto total = read_count(json_member(json_member(usage, "last"), "totalTokens"));
  if (!total) return Error("Codex sent an invalid context token count.");
  const json& window = json_member(usage, "modelContextWindow");
  json limit = nullptr;
  // A missing window is allowed and gives a null limit, while one that is no valid count is an
  // error. Both counts are read before publishing, so a bad message changes nothing.
  if (!window.is_null()) {
    auto count = read_count(window);
    if (!count) return Error("Codex sent an invalid context limit.");
    limit = *count;
  }
  const std::string thread = thread_pointer(context.thread_id);
  if (auto done = publish_patch(context.session, {replace_op(thread + "/context_tokens", *total),
                                                  replace_op(thread + "/context_limit", std::move(limit))});
      !done) {
    return std::move(done).error();
  }
  return refreshed_after_notification(context.session, true);
}

// Anything but text counts as no new path. Two absent paths are equal, and a path on one side only
// is a difference.
bool same_new_path(const json& change, const std::optional<std::string>& new_path) {
  const json& held = json_member(change, "new_path");
  if (!held.is_string()) return !new_path;
  return new_path && held == *new_path;
}

// Fills the before text from the context's records into the file changes they were made for. A
// record that no longer fits is skipped without an error.
Result<GoesOn> turn_diff_updated(TranslationContext& context) {
  Session& session = context.session;
  const json* messages = thread_messages(session, context.thread_id);
  const std::string thread = thread_pointer(context.thread_id);
  // Collected over the whole loop and published after it, because a patch inside could change the
  // array that messages points to.
  std::vector<PatchOperation> operations;
  for (BeforeTextRecord& record : context.turn_diff_records) {
    if (messages == nullptr) break;
    auto index = find_message_index(*messages, record.message_id);
    if (!index) continue;
    const json& changes = json_member((*messages)[*index], "changes");
    // The index must lie inside the array: with two changes, a record for index 2 is skipped.
    if (!changes.is_array() || record.change_index >= changes.size()) continue;
    json change = changes[record.change_index];
    // A record names its change only by position, so path, new path and patch must all still match
    // before the text is attached. A before text already present is kept.
    if (json_member(change, "path") != record.path || !same_new_path(change, record.new_path) ||
        json_member(change, "patch") != record.patch || !json_member(change, "before_text").is_null()) {
      continue;
    }
    // Works on a copy, as the document is changed only through patches. The record's text is moved
    // out, so each record serves once.
    change["before_text"] = std::move(record.before_text);
    operations.push_back(replace_op(
        thread + "/messages/" + std::to_string(*index) + "/changes/" + std::to_string(record.change_index),
        std::move(change)));
  }
  if (!operations.empty()) {
    if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  }
  return refreshed_after_notification(session, true);
}

}  // namespace

Result<GoesOn> translate_codex_notification(TranslationContext& context, const std::string& method) {
  if (method == "error") return error_notification(context);
  if (method == "turn/started") return turn_started(context);
  if (method == "turn/completed") return turn_completed(context);
  // Both methods share a handler, which needs the method to tell a start from an end.
  if (method == "item/started" || method == "item/completed") return item_notification(context, method);
  if (method == "item/agentMessage/delta" || method == "item/plan/delta") return text_delta(context);
  if (method == "thread/name/updated") return name_updated(context);
  if (method == "thread/status/changed") return status_changed(context);
  if (method == "thread/settings/updated") return settings_updated(context);
  if (method == "thread/tokenUsage/updated") return token_usage(context);
  if (method == "turn/diff/updated") return turn_diff_updated(context);
  return true;
}

}  // namespace tidewharf
