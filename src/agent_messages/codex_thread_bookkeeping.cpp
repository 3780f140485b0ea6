/*
 * Keeps a session's child threads in step with Codex's notifications by adding, reading or
 * removing them. note_codex_thread_event tells a start, a close and activity on an unknown thread
 * apart, and hands each outcome to drop_failure, so its caller gets no error. The session's
 * closed_threads ties the cases together: a close enters the ID, and a later start or active
 * status takes it out.
 */
#include "agent_messages/codex_thread_bookkeeping.hpp"

#include <optional>
#include <variant>

#include "agent_messages/add_child_thread.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/read_codex_thread.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/publish_patch.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Codex is answered `null` whatever happened; what went wrong is only logged.
void drop_failure(const Result<void>& outcome) {
  if (!outcome) {
    log::warn(log::Target::Session, "Could not follow a Codex child thread.", {{"error", outcome.error().display()}});
  }
}

Result<void> child_started(Session& session, const json& thread) {
  auto parent = find_parent_thread_id(string_member(thread, "parentThreadId"), thread);
  // The main thread's own start has no parent; a child of a thread we do not
  // show would hang below nothing.
  if (!parent || !has_thread(session, *parent)) return {};
  // Cleared before the calls below, so a child that starts again no longer counts as closed when
  // they run.
  if (auto id = string_member(thread, "id")) session.closed_threads.erase(*id);
  auto added = add_child_thread(session, thread);
  if (!added) return std::move(added).error();
  // No child was added, so there is nothing to read.
  if (!*added) return {};
  return read_codex_thread(session, json_member(thread, "id").get<std::string>());
}

// Decided at compile time for each kind of operation: one with a thread_id field is compared, any
// other gives false. A new kind with such a field is included without a change here.
bool carries_thread(const PendingOperation& operation, const std::string& thread_id) {
  return std::visit(
      [&](const auto& kind) {
        if constexpr (requires { kind.thread_id; }) {
          return kind.thread_id == thread_id;
        } else {
          return false;
        }
      },
      operation);
}

Result<void> child_closed(Session& session, const std::string& thread_id) {
  session.closed_threads.insert(thread_id);
  session.denied_turns.erase(thread_id);
  answer_pending_permissions(session, thread_id, std::nullopt);
  std::erase_if(session.message_turns, [&](const auto& entry) { return entry.first.first == thread_id; });
  forget_thread_images(session.embedded_images, thread_id);
  codex_protocol(session).thread_turns.erase(thread_id);
  codex_protocol(session).thread_texts.erase(thread_id);
  // Replies still due for this thread will find no operation waiting for them.
  std::erase_if(session.pending_operations, [&](const auto& entry) { return carries_thread(entry.second, thread_id); });
  Result<void> removed;
  if (has_thread(session, thread_id)) removed = publish_patch(session, {remove_op(thread_pointer(thread_id))});
  // The flags are refreshed even when the removal failed, since the session state above has
  // changed already. If both fail, the removal's error is returned.
  auto refreshed = refresh_status_flags(session);
  if (!removed) return removed;
  return refreshed;
}

Result<void> unknown_child_activity(Session& session, const std::string& method, const json& params,
                                    const std::string& thread_id) {
  if (method == "turn/started" || method == "item/started" || method == "turn/completed" ||
      method == "item/completed") {
    return read_codex_thread(session, thread_id);
  }
  // Unlike the four methods above, an active status also lifts the closed mark, and does so before
  // the read.
  if (method == "thread/status/changed" && has_text(json_member(params, "status"), "type", "active")) {
    session.closed_threads.erase(thread_id);
    return read_codex_thread(session, thread_id);
  }
  return {};
}

}  // namespace

void note_codex_thread_event(Session& session, const json& message, const std::string& thread_id) {
  const std::string method = string_member(message, "method").value_or("");
  const json& params = json_member(message, "params");
  const bool is_main_thread = thread_id == session.conversation_id;
  if (method == "thread/started") {
    drop_failure(child_started(session, json_member(params, "thread")));
  } else if (method == "thread/closed" && !is_main_thread) {
    drop_failure(child_closed(session, thread_id));
  } else if (!message.contains("id") && !is_main_thread && !has_thread(session, thread_id)) {
    // Messages with an "id" expect an answer and do not come here, nor does the main thread.
    drop_failure(unknown_child_activity(session, method, params, thread_id));
  }
}

}  // namespace tidewharf
