/*
 * Merges an item reported by Codex into the thread. The item is converted to messages, and each
 * one is reconciled with what the session already knows: the message it replaces, a denied turn
 * and a waiting approval. The results are queued in the context's `upserts` and `pending_patch`,
 * while `message_turns` and `permission_requests` are changed directly. The denied turn has to be
 * looked at before the waiting approval, because it can change the status the second step tests.
 */
#include "agent_messages/codex_item_upsert.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "agent_messages/carry_before_texts.hpp"
#include "agent_messages/convert_codex_item.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/message_readers.hpp"
#include "json_process/unicode_space.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"
#include "records/tool_status.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

bool is_nonblank(const json& value) {
  return value.is_string() && !trim_unicode_space(value.get_ref<const std::string&>()).empty();
}

// The message this one replaces: by id, or for a user message by the queue
// entry it echoes, whichever comes first.
const json* existing_message(const json* messages, const std::string& id, const std::optional<std::string>& client_id) {
  if (messages == nullptr) return nullptr;
  for (const json& message : *messages) {
    const json& held = json_member(message, "id");
    if (held == id || (client_id && held == *client_id)) return &message;
  }
  return nullptr;
}

// Before-texts and streamed output survive Codex's later report of the item.
void keep_file_change_state(json& message, const json& existing) {
  // Carried over before the old message is replaced, as the new report would otherwise overwrite
  // them. Output that was never streamed is set to null.
  carry_before_texts(message["changes"], json_member(existing, "changes"));
  const json& output = json_member(existing, "output");
  message["output"] = output.is_string() ? output : json(nullptr);
}

void set_flags(json& message, std::string_view on) {
  // An empty `on` matches no flag and so clears them all.
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == on;
}

}  // namespace

Result<void> upsert_codex_item(TranslationContext& context) {
  Session& session = context.session;
  // `pending_item` must be set by the caller; it is used without a check.
  const json& item = context.pending_item->item;
  const std::string turn_id = context.pending_item->turn_id.value_or("");
  auto converted = convert_codex_item(item);
  if (!converted) return std::move(converted).error();

  const std::string type = as_text(json_member(item, "type")).value_or("");
  const bool user_message = type == "userMessage";
  std::optional<std::string> client_id;
  if (user_message) client_id = as_text(json_member(item, "clientId"));
  const json* messages = thread_messages(session, context.thread_id);

  for (json& message : *converted) {
    // Copied because the message is moved into `upserts` at the end of the pass.
    const std::string id = message["id"].get<std::string>();
    const json* existing = existing_message(messages, id, client_id);
    if (type == "fileChange" && existing != nullptr) keep_file_change_state(message, *existing);

    const MessageKey key{context.thread_id, id};
    session.message_turns[key] = turn_id;

    // Codex may still report a tool of a denied turn as running. Marking it cancelled here also
    // means that the step below no longer sees it as running and so drops an approval waiting on
    // it.
    if (is_true(message, "running")) {
      auto denied = session.denied_turns.find(context.thread_id);
      if (denied != session.denied_turns.end() && denied->second == turn_id) set_flags(message, "cancelled");
    }
    if (auto* codex = std::get_if<protocol::Codex>(&session.protocol); codex && !codex->permission_requests.empty()) {
      if (auto waiting = codex->permission_requests.find(key); waiting != codex->permission_requests.end()) {
        if (is_true(message, "running")) {
          // Still running: the card keeps waiting for the user, or shows no
          // status once the user has answered.
          set_flags(message, waiting->second.answered ? "" : "needs_approval");
          // The converted item does not bring the approval's reason, so it is taken from the
          // message being replaced.
          message["reason"] = existing != nullptr ? json_member(*existing, "reason") : json(nullptr);
        } else {
          // Codex finished the item without our answer: the request lapses.
          codex->permission_requests.erase(waiting);
        }
      }
    }

    // The first user message with visible text names the thread; a title that is already there is
    // kept.
    if (user_message && context.is_main_thread && !is_nonblank(json_member(session.document, "title")) &&
        is_nonblank(json_member(message, "text"))) {
      context.pending_patch.push_back(replace_op("/title", title_value(message["text"])));
    }
    // The message now goes by its own id, so the turn kept under the queue entry's id is dropped.
    // When both ids are equal, erasing would remove the entry written above.
    if (user_message && context.is_main_thread && client_id && *client_id != id) {
      session.message_turns.erase({context.thread_id, *client_id});
    }
    context.upserts.push_back(std::move(message));
    // The user's own messages do not mark the thread unread, nor do items that arrive while the
    // agent is still starting.
    if (!user_message && !std::holds_alternative<agent_state::Starting>(session.agent_state)) {
      context.pending_patch.push_back(replace_op("/unread", true));
    }
  }
  return {};
}

}  // namespace tidewharf
