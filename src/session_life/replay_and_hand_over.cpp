/*
 * Brings a started session from its saved conversation to normal work. replay_and_hand_over first
 * replays what the agent saved, then drains the messages that waited, and last calls the dialect's
 * hand-over if the session is still Starting. The Copilot and ACP hand-overs settle leftovers of
 * the old conversation, make the session Idle, load images and dispatch the queue. The order keeps
 * history ahead of newer messages and Idle ahead of the dispatch.
 */
#include "session_life/replay_and_hand_over.hpp"

#include <vector>

#include "agent_messages/is_turn_event.hpp"
#include "agent_messages/message_images.hpp"
#include "session/answer_pending_permissions.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session_life/life_dialect.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// The states a tool message can show; quiet_threads writes all of them so that only `cancelled` is
// left true.
constexpr const char* kToolFlags[] = {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"};

// Returns a reference into `details`, which must outlive its use. Where the path is absent or of
// the wrong type it gives a static null, which a range loop walks zero times.
const json& saved_events(const json& details) {
  static const json none;
  if (!details.is_object()) return none;
  auto history = details.find("history");
  if (history == details.end() || !history->is_object()) return none;
  auto events = history->find("events");
  return events != history->end() && events->is_array() ? *events : none;
}

bool is_starting(const Session& session) { return std::holds_alternative<agent_state::Starting>(session.agent_state); }

void become_idle_after_replay(Session& session) {
  // The session is Idle before the waiter hears of success, so whoever wakes finds it ready. The
  // waiter lives in the old Starting state, hence the exchange instead of a plain assignment.
  AgentState previous = std::exchange(session.agent_state, agent_state::Idle{});
  if (auto* starting = std::get_if<agent_state::Starting>(&previous); starting && starting->start_waiter) {
    (void)starting->start_waiter->send(Result<void>());
  }
}

// Nothing of a saved Copilot conversation is still running: every thread is
// quiet and every tool that had not finished shows cancelled.
std::vector<PatchOperation> quiet_threads(const json& document) {
  std::vector<PatchOperation> operations;
  const json& threads = json_member(document, "threads");
  for (auto thread = threads.begin(); thread != threads.end(); ++thread) {
    const std::string path = thread_pointer(thread.key());
    for (const char* flag : {"is_active", "is_thinking", "is_loading"}) {
      operations.push_back(replace_op(path + "/" + flag, false));
    }
    const json& messages = json_member(thread.value(), "messages");
    if (!messages.is_array()) continue;
    for (std::size_t index = 0; index < messages.size(); ++index) {
      const json& message = messages[index];
      if (!has_text(message, "type", "tool")) continue;
      // A tool that reached one of these ends keeps its flags.
      if (is_true(message, "completed") || is_true(message, "failed") || is_true(message, "rejected") ||
          is_true(message, "cancelled")) {
        continue;
      }
      const std::string message_path = path + "/messages/" + std::to_string(index) + "/";
      for (const char* flag : kToolFlags) {
        // A tool at index 3 that was `running` gets `/messages/3/cancelled` true and the other
        // five flags false.
        operations.push_back(replace_op(message_path + flag, std::string_view(flag) == "cancelled"));
      }
    }
  }
  return operations;
}

// Walks back to the newest turn event; events after it that are no turn events do not matter. If
// it is `assistant.turn_end` the turn was complete, otherwise it was cut off. A history without
// turn events gives false.
bool last_saved_turn_incomplete(const json& events) {
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (is_turn_event(*event)) return !has_text(*event, "type", "assistant.turn_end");
  }
  return false;
}

// Runs after the replay, which may have left threads active, tools unfinished and permission
// requests open. A failure returns at once, and one after become_idle_after_replay leaves the
// session Idle.
Result<void> hand_over_copilot(Session& session, const json& details) {
  answer_pending_permissions(session, std::nullopt, std::nullopt);
  if (auto operations = quiet_threads(session.document); !operations.empty()) {
    if (auto published = publish_patch(session, std::move(operations)); !published) return published;
  }
  session.last_turn_incomplete = last_saved_turn_incomplete(saved_events(details));
  become_idle_after_replay(session);
  // The ids are copied first because load_message_images may change the document that the thread
  // loop would be walking.
  std::vector<std::string> thread_ids;
  for (const auto& [id, thread] : json_member(session.document, "threads").items()) thread_ids.push_back(id);
  for (const std::string& id : thread_ids) {
    if (auto loaded = load_message_images(session, id, nullptr); !loaded) return loaded;
  }
  if (auto refreshed = refresh_status_flags(session); !refreshed) return refreshed;
  // Has to follow become_idle_after_replay: the dispatch takes Copilot messages only in Idle and
  // would do nothing while Starting.
  dispatch_queued_message(session);
  return {};
}

// Judges by the last message alone: one from the user has had no reply, and a cancelled one was
// broken off. A thread without messages counts as finished.
bool ends_unfinished(const json& document, const std::string& thread_id) {
  const json& messages = json_member(json_member(json_member(document, "threads"), thread_id), "messages");
  if (!messages.is_array() || messages.empty()) return false;
  const json& last = messages.back();
  return has_text(last, "role", "user") || is_true(last, "cancelled");
}

Result<void> hand_over_acp(Session& session, const std::string& conversation_id) {
  answer_pending_permissions(session, std::nullopt, std::nullopt);
  // Read from the document, since the loaded ACP conversation has reached it as ordinary messages
  // by now.
  session.last_turn_incomplete = ends_unfinished(session.document, conversation_id);
  // A message that was streaming during the load must not carry over into the next turn.
  acp_protocol(session).streaming_message_id.reset();
  become_idle_after_replay(session);
  if (auto loaded = load_message_images(session, conversation_id, nullptr); !loaded) return loaded;
  dispatch_queued_message(session);
  return refresh_status_flags(session);
}

// Taken one at a time rather than all at once: a Copilot or ACP agent may
// write more while the session is still Starting, and those wait here too,
// in arrival order. An agent that flooded its start meanwhile fails it: what
// it wrote has been dropped.
Task<Result<void>> drain_early_messages(const std::shared_ptr<Session>& session, StartupContext& context) {
  while (!context.early_messages.empty()) {
    // Taken off the deque before the wait, as the router may append to it meanwhile; the loop then
    // tests it afresh.
    json message = take_early_message(context);
    (void)co_await context.handle_message(session, std::move(message));
  }
  // Tested after the loop because a flood during a wait empties the deque, which would otherwise
  // look like a normal end.
  if (context.flooded) co_return Error(start_flooded());
  co_return Result<void>();
}

}  // namespace

// Wraps each saved event as a `session.event` notification, so history takes the same handler as
// live messages, one after the other. The handler's answers are discarded. The parameters are
// references, so the caller has to keep them alive until this completes.
Task<void> replay_copilot_events(const std::shared_ptr<Session>& session, const std::string& conversation_id,
                                 const json& details, StartupContext& context) {
  for (const json& event : saved_events(details)) {
    json message = {{"method", "session.event"}, {"params", {{"event", event}, {"sessionId", conversation_id}}}};
    (void)co_await context.handle_message(session, std::move(message));
  }
}

Task<Result<void>> hand_over_copilot_session(std::shared_ptr<Session> session, std::string, json details,
                                             std::shared_ptr<StartupContext>) {
  co_return hand_over_copilot(*session, details);
}

Task<Result<void>> hand_over_acp_session(std::shared_ptr<Session> session, std::string conversation_id, json details,
                                         std::shared_ptr<StartupContext> context) {
  // The configuration that came with the start-up details is given to the session as if the agent
  // had announced it. Without `configOptions`, null is passed.
  json update = {{"method", "session/update"},
                 {"params",
                  {{"sessionId", conversation_id},
                   {"update",
                    {{"configOptions", details.is_object() ? details.value("configOptions", json()) : json()},
                     {"sessionUpdate", "config_option_update"}}}}}};
  AgentAnswer answer = co_await context->handle_message(session, std::move(update));
  // Unlike the replayed and waiting messages, an error answer here fails the start.
  if (answer.is_error) co_return Error(answer.value.dump());
  // Notifications written while the configuration update was handled.
  if (auto drained = co_await drain_early_messages(session, *context); !drained) co_return drained;
  // The session may have left Starting during the waits above; making it Idle now would overwrite
  // that newer state.
  if (!is_starting(*session)) co_return Result<void>();
  co_return hand_over_acp(*session, conversation_id);
}

Task<Result<void>> replay_and_hand_over(std::shared_ptr<Session> session, Agent agent, std::string conversation_id,
                                        json details, std::shared_ptr<StartupContext> context) {
  const LifeDialect& dialect = life_dialect(agent);
  // Before the drain, so that saved events reach the session ahead of what the agent wrote while
  // starting.
  if (dialect.replay_saved != nullptr) co_await dialect.replay_saved(session, conversation_id, details, *context);
  if (auto drained = co_await drain_early_messages(session, *context); !drained) co_return drained;

  // A session without a hand-over, or one that has already left Starting, counts as success and
  // its state is left alone.
  if (dialect.hand_over == nullptr || !is_starting(*session)) co_return Result<void>();
  co_return co_await dialect.hand_over(std::move(session), std::move(conversation_id), std::move(details),
                                       std::move(context));
}

}  // namespace tidewharf
