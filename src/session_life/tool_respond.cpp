/*
 * Delivers the user's yes or no on a tool call to the agent request waiting for it. The session's
 * protocol picks the path: Codex requests take a JSON answer and may stay queued for the
 * dispatcher, the others take a plain boolean. Both show the answer on the tool message first,
 * then for a rejection record the denied turn and may move the session to Stopping, and only after
 * the status flags are refreshed release the waiting request. A failed step is reported on the
 * session and ends the call.
 */
#include "session_life/tool_respond.hpp"

#include <optional>
#include <utility>

#include <boost/asio/post.hpp>

#include "agent_messages/message_readers.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/runtime.hpp"
#include "session/agent_failure.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/publish_patch.hpp"
#include "session/send_agent_request.hpp"
#include "session/session_loop.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

std::optional<std::size_t> message_index(const Session& session, const std::string& thread_id,
                                         const std::string& message_id) {
  const json* messages = thread_messages(session, thread_id);
  return messages ? find_message_index(*messages, message_id) : std::nullopt;
}

// False as well when the thread or the message is gone, so an answer to a vanished message is
// ignored.
bool waits_for_approval(const Session& session, const std::string& thread_id, const std::string& message_id) {
  auto index = message_index(session, thread_id, message_id);
  return index && is_true((*thread_messages(session, thread_id))[*index], "needs_approval");
}

// Shows the answer on the tool message, when it is still there.
Result<void> show_status(Session& session, const std::string& thread_id, const std::string& message_id,
                         ToolStatus status) {
  auto index = message_index(session, thread_id, message_id);
  // A missing message counts as success, so the agent still gets its answer.
  if (!index) return {};
  return publish_patch(session, set_tool_status(thread_id, *index, status));
}

void report_answer_failure(Session& session, const Error& error, ErrorKind kind) {
  report_agent_failure(session, Error(error.message(), kind));
}

bool turn_may_stop(const AgentState& state) {
  return std::holds_alternative<agent_state::Idle>(state) || std::holds_alternative<agent_state::Running>(state) ||
         std::holds_alternative<agent_state::Stopping>(state);
}

// Takes the waiting sender of a Claude Code, ACP or Copilot request.
template <class State>
std::optional<OneShotSender<bool>> take_sender(Session& session, const std::string& thread_id,
                                               const std::string& message_id) {
  // The caller's State must be the alternative the session holds, or std::get throws; tool_respond
  // ensures this by visiting. Extracting removes the request, so a second answer to the same
  // message finds no sender.
  auto& requests = std::get<State>(session.protocol).permission_requests;
  std::optional<OneShotSender<bool>> sender;
  if constexpr (std::is_same_v<State, protocol::Copilot>) {
    auto node = requests.extract(MessageKey{thread_id, message_id});
    if (node) sender.emplace(std::move(node.mapped()));
  } else {
    // These requests are keyed by message id alone and belong to the main thread, so another
    // thread's id must not match one by chance.
    if (thread_id != session.conversation_id) return std::nullopt;
    auto node = requests.extract(message_id);
    if (node) sender.emplace(std::move(node.mapped()));
  }
  return sender;
}

// The agent must read the rejection before the cancel. The waiting request
// writes the rejection once its task wakes, and that wake-up was queued on
// the executor when the answer was sent; posting the cancel queues it behind.
void send_cancel_after_answer(const Session& session) {
  asio::post(Runtime::current().context(),
             [process = std::weak_ptr<JsonProcess>(session.process), conversation = session.conversation_id] {
               // The task holds a weak pointer and its own copy of the conversation id, so it
               // neither keeps the process alive nor depends on the session still existing when it
               // runs.
               if (auto live = process.lock()) send_notification(*live, "session/cancel", json{{"sessionId", conversation}});
             });
}

template <class State>
void answer_boolean_request(Session& session, const std::string& thread_id, const std::string& message_id,
                            bool allow) {
  if (!waits_for_approval(session, thread_id, message_id)) return;
  auto sender = take_sender<State>(session, thread_id, message_id);
  // When nobody waits for the answer any more, the call ends before the message or the session
  // state is changed.
  if (!sender || !sender->receiver_alive()) return;
  if (auto shown = show_status(session, thread_id, message_id, allow ? ToolStatus::Running : ToolStatus::Rejected);
      !shown) {
    return report_answer_failure(session, shown.error(), ErrorKind::InvalidData);
  }
  // Rejecting on the main thread stops an idle, running or stopping session; on a child thread it
  // does so only while the session is running. A child's rejection in an idle session thus just
  // answers the request.
  const bool main_thread = thread_id == session.conversation_id;
  // A session that is starting or has ended has no turn to stop.
  if (!allow && (main_thread || std::holds_alternative<agent_state::Running>(session.agent_state)) &&
      turn_may_stop(session.agent_state)) {
    session.denied_turns[session.conversation_id] = std::nullopt;
    session.agent_state = agent_state::Stopping{};
    if constexpr (std::is_same_v<State, protocol::Copilot>) {
      auto sent = send_agent_request(session, "session.abort", json{{"sessionId", session.conversation_id}},
                                     pending::Interrupt{session.conversation_id, ""});
      if (!sent) return report_answer_failure(session, sent.error(), ErrorKind::Other);
    }
    // The sender of this request has already left the map, so it is not among the pending ones
    // here and gets its own answer below.
    answer_pending_permissions(session, std::nullopt, std::nullopt);
  }
  if (auto refreshed = refresh_status_flags(session); !refreshed) {
    return report_answer_failure(session, refreshed.error(), ErrorKind::InvalidData);
  }
  // Sent last, after the state says Stopping, so the woken request finds the session already
  // updated.
  sender->send(allow);
  if constexpr (std::is_same_v<State, protocol::Acp>) {
    if (!allow && session.process) send_cancel_after_answer(session);
  }
}

void answer_codex_request(Session& session, const std::string& thread_id, const std::string& message_id,
                          bool allow) {
  auto& requests = std::get<protocol::Codex>(session.protocol).permission_requests;
  const MessageKey key{thread_id, message_id};
  auto entry = requests.find(key);
  // The answered flag makes the first answer final: an allowed request can stay in the map, and a
  // later click must not overturn it.
  if (entry == requests.end() || entry->second.answered) return;
  // An allowed request of the main thread may wait here for the queue; a
  // report meanwhile that its item still runs must not ask the user again.
  entry->second.answered = true;
  entry->second.approved = allow;
  if (auto shown = show_status(session, thread_id, message_id, allow ? ToolStatus::None : ToolStatus::Rejected);
      !shown) {
    return report_answer_failure(session, shown.error(), ErrorKind::InvalidData);
  }
  const bool main_thread = thread_id == session.conversation_id;
  if (allow && main_thread) {
    // The dispatcher answers approved requests of the main thread once the
    // queue has had its say, so the entry stays for it.
    dispatch_queued_message(session);
    if (auto refreshed = refresh_status_flags(session); !refreshed) {
      report_answer_failure(session, refreshed.error(), ErrorKind::InvalidData);
    }
    return;
  }
  // Removes the request before anything is sent to the agent. The local copy then owns the answer
  // channel, and no later lookup in the map can find the request.
  auto node = std::get<protocol::Codex>(session.protocol).permission_requests.extract(key);
  if (!node) return;
  PendingPermission request = std::move(node.mapped());
  json answer;
  if (allow) {
    answer = codex_allowed_answer(request);
  } else {
    // Recorded under the request's own thread, so rejecting in a child thread marks that child's
    // turn and leaves the session's state alone.
    session.denied_turns[thread_id] = request.turn_id;
    if (main_thread && turn_may_stop(session.agent_state)) {
      session.agent_state = agent_state::Stopping{request.turn_id};
    }
    // The separate interrupt is skipped only when the request has no permissions and its reject
    // decision is "cancel". It goes out before the answer, and if sending it fails the call
    // returns without answering.
    if (request.permissions || request.reject_decision != "cancel") {
      auto sent = send_agent_request(session, "turn/interrupt",
                                     json{{"threadId", thread_id}, {"turnId", request.turn_id}},
                                     pending::Interrupt{thread_id, request.turn_id});
      if (!sent) return report_answer_failure(session, sent.error(), ErrorKind::BrokenPipe);
    }
    answer = codex_rejected_answer(request);
    // Limited to this thread and turn, unlike the boolean path, which names neither.
    answer_pending_permissions(session, thread_id, request.turn_id);
  }
  if (auto refreshed = refresh_status_flags(session); !refreshed) {
    return report_answer_failure(session, refreshed.error(), ErrorKind::InvalidData);
  }
  request.answer.send(std::move(answer));
}

}  // namespace

// The visit is used for the type alone. Every alternative but Codex is compiled through the
// boolean path, so a new protocol needs a permission_requests map of boolean senders keyed by
// message id, or a branch of its own.
void tool_respond(Session& session, const std::string& thread_id, const std::string& message_id, bool allow) {
  std::visit(
      [&](auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, protocol::Codex>) {
          answer_codex_request(session, thread_id, message_id, allow);
        } else {
          answer_boolean_request<State>(session, thread_id, message_id, allow);
        }
      },
      session.protocol);
}

}  // namespace tidewharf
