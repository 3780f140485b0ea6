/*
 * Carries one agent message from its arrival to the answer the agent gets. The Claude Code, Codex
 * and ACP roads first settle what needs no translation, then meet in translate_and_answer, which
 * changes the session document and suspends when the translation left a receiver in the context.
 * Copilot's road has its own translator and its own permission step. The roads are coroutines that
 * own their message and share the session, because both are used again after a suspension. A
 * failed translation is shown to the user where there is a place for it and also returned as an
 * error answer.
 */
#include "agent_messages/message_roads.hpp"

#include <optional>
#include <string>
#include <utility>

#include "agent_messages/claude_permission_requests.hpp"
#include "agent_messages/codex_thread_bookkeeping.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/prepare_codex_message.hpp"
#include "agent_messages/translate_agent_message.hpp"
#include "agent_messages/translate_copilot_event.hpp"
#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Only the presence of the member counts, so a message with a null id is still a request and gets
// a request's treatment.
bool is_notification(const json& message) { return !message.is_object() || !message.contains("id"); }

// The road of a message that the translation could not take.
AgentAnswer translation_failed(Session& session, const std::string& thread_id, bool is_main_thread,
                               const Error& failure) {
  const std::string& text = failure.message();
  // A failure in the main thread is the whole session's failure. One in a child thread is shown on
  // that thread, and reaches the session only if showing it fails. For a thread the document does
  // not hold, the error answer is the only trace.
  if (is_main_thread) {
    report_agent_failure(session, Error(text, ErrorKind::InvalidData));
  } else if (has_thread(session, thread_id)) {
    // The result of set_thread_error goes in as the earlier outcome: if the error could not be
    // set, the thread is not marked as loaded and that failure is the one reported.
    auto shown = finish_thread_loading(set_thread_error(session, thread_id, text), session, thread_id);
    if (!shown) report_agent_failure(session, Error(shown.error().message(), ErrorKind::InvalidData));
  }
  return AgentAnswer::error(agent_error_object(-32603, text));
}

// Codex messages that never reach the translation: a child thread's start
// and close, and notifications for a thread the document does not hold.
bool settled_codex_thread_message(Session& session, const json& message, const std::string& method,
                                  const std::string& thread_id, bool is_main_thread) {
  // A thread/started is settled here for the main thread as well, while its thread/closed goes on
  // to the translation. A request for an unknown thread also goes on, because settling it here
  // would answer it with a null result.
  if (method == "thread/started" || (method == "thread/closed" && !is_main_thread) ||
      (is_notification(message) && !is_main_thread && !has_thread(session, thread_id))) {
    note_codex_thread_event(session, message, thread_id);
    return true;
  }
  return false;
}

// The option the user chose among those the agent offered; the translation
// made sure that both kinds are there.
AgentAnswer acp_permission_answer(const json& request, std::optional<bool> allowed) {
  if (allowed) {
    // The first option of the right kind with a non-empty text id is taken. With allowed false and
    // the options allow_once "a" and reject_once "r", the answer selects "r".
    const std::string_view kind = *allowed ? "allow_once" : "reject_once";
    const json& options = json_member(json_member(request, "params"), "options");
    if (options.is_array()) {
      for (const json& option : options) {
        const json& option_id = json_member(option, "optionId");
        if (!has_text(option, "kind", kind) || !option_id.is_string() || option_id.get_ref<const std::string&>().empty()) {
          continue;
        }
        return AgentAnswer::result(json{{"outcome", {{"outcome", "selected"}, {"optionId", option_id}}}});
      }
    }
  }
  // Reached when no choice arrived, and also when no option fits the choice made.
  return AgentAnswer::result(json{{"outcome", {{"outcome", "cancelled"}}}});
}

struct MessageThread {
  std::string id;
  bool is_main = true;
};

MessageThread message_thread(const Session& session, const json& message) {
  // A message without a text threadId belongs to the conversation itself, and so counts as the
  // main thread's.
  std::string id = as_text(json_member(json_member(message, "params"), "threadId")).value_or(session.conversation_id);
  // This has to be worked out before the id is moved into the result.
  const bool is_main = id == session.conversation_id;
  return {std::move(id), is_main};
}

// Runs the translation; a failure goes down its road here and comes back as
// the answer.
std::optional<AgentAnswer> translate(TranslationContext& context) {
  if (auto translated = translate_agent_message(context); !translated) {
    return translation_failed(context.session, context.thread_id, context.is_main_thread, translated.error());
  }
  return std::nullopt;
}

// The road common to every dialect but Copilot's: the translation, then the
// wait for the person's choice when the message asks for one.
Task<AgentAnswer> translate_and_answer(std::shared_ptr<Session> session, json message, MessageThread thread,
                                       CodexPreparation prepared) {
  // The session may have ended while a road was waiting, as Codex's does for its preparation, so
  // this is tested before the document is touched.
  if (is_ended(session->agent_state)) co_return session_closed();

  TranslationContext context(*session, message, std::move(thread.id), thread.is_main);
  // The pointer is to this coroutine's own parameter, which lives until the coroutine ends.
  // claude_message_at_once has only a const reference and leaves it unset.
  context.owned_message = &message;
  context.turn_diff_records = std::move(prepared.turn_diff_records);
  context.approval_changes = std::move(prepared.approval_changes);
  auto failed = translate(context);
  // The texts read are in the document now, where they count, or dropped.
  prepared.room.release();
  if (failed) co_return std::move(*failed);
  if (context.permission_wait) {
    // A reply that is already an error goes out at once, without waiting for a choice.
    if (context.reply.is_error) co_return std::move(context.reply);
    auto receiver = std::move(*context.permission_wait);
    auto allowed = co_await receiver.receive();
    co_return acp_permission_answer(message, allowed);
  }
  // Here the received value is itself the result to send, whereas a permission wait yields a yes
  // or no that still has to be matched to an option.
  if (context.approval_wait) {
    auto receiver = std::move(*context.approval_wait);
    auto value = co_await receiver.receive();
    if (!value) co_return AgentAnswer::error(agent_error_object(-32000, kPermissionNoLongerPending));
    co_return AgentAnswer::result(std::move(*value));
  }
  co_return std::move(context.reply);
}

}  // namespace

// The code -32000 is also used for a permission that is no longer pending, so only the text tells
// the two apart.
AgentAnswer session_closed() { return AgentAnswer::error(agent_error_object(-32000, "The session is closed.")); }

bool claude_message_at_once(Session& session, const json& message) {
  // True means that the message is done with: for an ended session it is dropped.
  if (is_ended(session.agent_state)) return true;
  const json& type = json_member(message, "type");
  // A message without a type is a control request, which claude_message_road answers.
  if (type.is_null()) return false;
  if (type == "control_cancel_request") {
    settle_claude_cancellation(session, message);
    return true;
  }
  auto thread = message_thread(session, message);
  // The translation's reply is dropped, as the caller only learns that the message was handled. A
  // failure needs no handling here, since translate has already reported it.
  TranslationContext context(session, message, std::move(thread.id), thread.is_main);
  (void)translate(context);
  // This function cannot suspend, so a receiver left in the context would never be read.
  expect(!context.permission_wait && !context.approval_wait, "no Claude Code notification waits for an answer");
  return true;
}

Task<AgentAnswer> claude_message_road(std::shared_ptr<Session> session, json message) {
  const json& type = json_member(message, "type");
  // type refers into message, so it must not be read again once message has been moved.
  if (type.is_null()) co_return co_await answer_claude_control_request(session, std::move(message));
  if (type == "control_cancel_request") {
    settle_claude_cancellation(*session, message);
    co_return AgentAnswer::result(nullptr);
  }
  // The thread is read before message is moved away, and it holds its own copy of the id.
  auto thread = message_thread(*session, message);
  co_return co_await translate_and_answer(std::move(session), std::move(message), std::move(thread), {});
}

Task<AgentAnswer> codex_message_road(std::shared_ptr<Session> session, json message) {
  auto thread = message_thread(*session, message);
  const std::string method = as_text(json_member(message, "method")).value_or("");
  if (settled_codex_thread_message(*session, message, method, thread.id, thread.is_main)) {
    co_return AgentAnswer::result(nullptr);
  }
  // Neither session nor message is moved here, because both are still needed for the translation
  // after this wait.
  CodexPreparation prepared = co_await prepare_codex_message(session, message, thread.id);
  co_return co_await translate_and_answer(std::move(session), std::move(message), std::move(thread),
                                          std::move(prepared));
}

Task<AgentAnswer> acp_message_road(std::shared_ptr<Session> session, json message) {
  auto thread = message_thread(*session, message);
  co_return co_await translate_and_answer(std::move(session), std::move(message), std::move(thread), {});
}

Task<AgentAnswer> copilot_message_road(std::shared_ptr<Session> session, json message) {
  const json& params = json_member(message, "params");
  if (!has_text(message, "method", "session.event")) {
    // A request that goes unanswered, or is told it succeeded, leaves
    // Copilot believing it was handled.
    if (!is_notification(message)) {
      co_return AgentAnswer::error(agent_error_object(-32601, "Tidewharf does not support this agent request."));
    }
    co_return AgentAnswer::result(nullptr);
  }
  // An event for another session, or one without a sessionId, is acknowledged but changes nothing.
  if (!has_text(params, "sessionId", session->conversation_id)) co_return AgentAnswer::result(nullptr);
  const json& event = json_member(params, "event");
  std::optional<CopilotPermissionWait> permission;
  if (auto translated = translate_copilot_event(*session, event, json_member(event, "data"), permission); !translated) {
    // The text is copied because it goes both into the report and into the answer.
    const std::string text = translated.error().message();
    report_agent_failure(*session, Error(text, ErrorKind::Other));
    co_return AgentAnswer::error(agent_error_object(-32603, text));
  }
  // The person's decision travels through answer_copilot_permission and not through this answer,
  // which is a null result either way and is given only once that call has finished.
  if (permission) co_await answer_copilot_permission(session, std::move(*permission));
  co_return AgentAnswer::result(nullptr);
}

}  // namespace tidewharf
