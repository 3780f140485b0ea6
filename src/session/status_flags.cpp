/*
 * Works out each flag from the session as it stands and emits a replace only where the document
 * differs. The main thread's activity comes from the agent state and the pending operations, while
 * another thread's is read from its own `is_active` in the document. From activity follows whether
 * a thread can be stopped, and from that, for agents without thinking events of their own, whether
 * it is thinking. status_flag_changes only computes; refresh_status_flags publishes the result.
 */
#include "session/status_flags.hpp"

#include <type_traits>

#include "agent/agent_traits.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

template <class Op>
bool holds(const PendingOperation& operation) {
  return std::holds_alternative<Op>(operation);
}

// A model, effort, Fast, approval-mode or title change waiting for the
// agent's confirmation; a model change stays pending while its model list is
// read.
bool settings_change_pending(const PendingOperations& operations) {
  for (const auto& [id, operation] : operations) {
    if (holds<pending::SetModel>(operation) || holds<pending::SetEffort>(operation) ||
        holds<pending::SetFast>(operation) || holds<pending::SetApprovalMode>(operation) ||
        holds<pending::UpdateTurnSettings>(operation) || holds<pending::Rename>(operation)) {
      return true;
    }
    // A model listing counts only when it carries a queue entry id; one without it does not hold
    // back can_continue.
    const auto* list = std::get_if<pending::ListModels>(&operation);
    if (list != nullptr && list->queue_entry_id) return true;
  }
  return false;
}

// A thread whose `messages` is not an array, as when the thread itself is not found, counts as
// having no matching message.
bool any_message(const json& thread, bool (*test)(const json&)) {
  const json& messages = json_member(thread, "messages");
  if (!messages.is_array()) return false;
  for (const json& message : messages) {
    if (test(message)) return true;
  }
  return false;
}

bool needs_approval(const json& message) { return is_true(message, "needs_approval"); }
bool running(const json& message) { return is_true(message, "running"); }
// Narrower than running(): on the main thread only a running tool rules out thinking, on other
// threads any running message does.
bool running_tool(const json& message) { return has_text(message, "type", "tool") && is_true(message, "running"); }

// Collects the replaces in the order of the set() calls, which becomes the publication order. It
// keeps a reference to the caller's vector, so that vector must outlive it.
class FlagPatch {
 public:
  explicit FlagPatch(std::vector<PatchOperation>& out) : out_(out) {}

  void set(const json& owner, const std::string& owner_path, std::string_view name, bool value) {
    const json& current = json_member(owner, name);
    // A null or other non-boolean value does not match even when `value` is false, so the flag
    // still gets its replace.
    if (current.is_boolean() && current.get<bool>() == value) return;
    // The top-level flags pass an empty owner path: "" and "is_loading" give /is_loading.
    std::string path = owner_path;
    path += '/';
    path += name;
    out_.push_back(replace_op(std::move(path), value));
  }

 private:
  std::vector<PatchOperation>& out_;
};

// True while stopping as well, so is_active stays set until the stop is over although can_stop is
// already false. Outside Stopping and Running it is false, whatever is pending.
bool main_thread_active(const Session& session) {
  if (std::holds_alternative<agent_state::Stopping>(session.agent_state)) return true;
  const auto* running_state = std::get_if<agent_state::Running>(&session.agent_state);
  if (running_state == nullptr) return false;
  if (running_state->turn_id || agent_traits(session.agent).turns_unnamed) return true;
  // Before the agent names its turn, the turn counts as running while its
  // prompt (or compaction) is unanswered, and afterwards only while nothing
  // else holds the main thread and nothing waits in the queue.
  bool only_child_work = true;
  // The whole map has to be looked through: a Prompt or Compact returns true even after another
  // operation has cleared only_child_work. With no operations and an empty queue the result is
  // true.
  for (const auto& [id, operation] : session.pending_operations) {
    if (holds<pending::Prompt>(operation) || holds<pending::Compact>(operation)) return true;
    only_child_work = only_child_work && operation_leaves_thread_alone(operation, session.conversation_id);
  }
  const json& queue = json_member(session.document, "queue");
  return only_child_work && (!queue.is_array() || queue.empty());
}

// Where child threads are tasks, a pending interrupt for the thread is enough. Otherwise it must
// also name the thread's current turn: an interrupt for turn t1 does not mark the thread as
// stopping once it is on t2.
bool child_thread_stopping(const Session& session, const std::string& thread_id) {
  const std::optional<std::string>* turn = thread_turn(session, thread_id);
  for (const auto& [id, operation] : session.pending_operations) {
    const auto* interrupt = std::get_if<pending::Interrupt>(&operation);
    if (interrupt == nullptr || interrupt->thread_id != thread_id) continue;
    if (agent_traits(session.agent).child_threads_are_tasks) return true;
    if (turn != nullptr && *turn && interrupt->turn_id == **turn) return true;
  }
  return false;
}

}  // namespace

std::vector<PatchOperation> status_flag_changes(const Session& session) {
  std::vector<PatchOperation> operations;
  FlagPatch patch(operations);
  const json& document = session.document;
  const json& threads = json_member(document, "threads");
  const json& main_thread = json_member(threads, session.conversation_id);
  const AgentState& state = session.agent_state;
  const bool starting = std::holds_alternative<agent_state::Starting>(state);
  const bool is_running = std::holds_alternative<agent_state::Running>(state);
  const bool ended = is_ended(state);

  // Top level.
  const json& queue = json_member(document, "queue");
  const bool queue_empty = !queue.is_array() || queue.empty();
  // Interrupts are left out below, so stopping a child thread does not show the threads as
  // loading. An ended session shows no child work, even if operations are still listed.
  bool child_work_pending = false;
  if (!ended) {
    for (const auto& [id, operation] : session.pending_operations) {
      if (!holds<pending::Interrupt>(operation) && operation_leaves_thread_alone(operation, session.conversation_id)) {
        child_work_pending = true;
        break;
      }
    }
  }
  // The Exited state is not enough: the session must also have let go of its process. Only a
  // `never_saved` of exactly true forbids a relaunch; null or false allows it.
  patch.set(document, "", "can_relaunch",
            std::holds_alternative<agent_state::Exited>(state) && session.process == nullptr &&
                json_member(document, "never_saved") != true);
  // Besides being idle with no settings change pending, there must be something to continue: an
  // incomplete turn, a queued entry or an error on the main thread.
  patch.set(document, "", "can_continue",
            std::holds_alternative<agent_state::Idle>(state) && !settings_change_pending(session.pending_operations) &&
                (session.last_turn_incomplete || !queue_empty || !json_member(main_thread, "error").is_null()));
  patch.set(document, "", "is_loading", starting);
  patch.set(document, "", "is_loading_threads", starting || child_work_pending);
  patch.set(document, "", "is_terminating", std::holds_alternative<agent_state::Closing>(state));

  // The main thread.
  const std::string main_path = thread_pointer(session.conversation_id);
  const bool active = main_thread_active(session);
  // Running is required on top of active because active also covers Stopping. A message that needs
  // approval blocks stopping, and through can_stop the derived thinking flag below.
  const bool can_stop = active && is_running && !any_message(main_thread, needs_approval);
  bool thinking = false;
  const AgentTraits& traits = agent_traits(session.agent);
  if (traits.thinking_from_events) {
    // The translation writes it from the agent's own thinking events.
    thinking = is_running && is_true(main_thread, "is_thinking");
  } else {
    thinking = can_stop && !any_message(main_thread, running_tool);
  }
  patch.set(main_thread, main_path, "is_active", active);
  patch.set(main_thread, main_path, "can_stop", can_stop);
  patch.set(main_thread, main_path, "is_stopping", std::holds_alternative<agent_state::Stopping>(state));
  patch.set(main_thread, main_path, "is_thinking", thinking);
  patch.set(main_thread, main_path, "is_loading", starting);

  // Every other thread.
  if (threads.is_object()) {
    for (auto entry = threads.begin(); entry != threads.end(); ++entry) {
      const std::string& thread_id = entry.key();
      if (thread_id == session.conversation_id) continue;
      const json& thread = entry.value();
      const std::string path = thread_pointer(thread_id);
      // Read, not derived: for these threads `is_active` must already be right in the document
      // when the flags are computed, since can_stop and is_thinking depend on it.
      const bool thread_active = is_true(thread, "is_active");
      const bool stopping = child_thread_stopping(session, thread_id);
      bool thread_can_stop = !ended && thread_active && !stopping && !any_message(thread, needs_approval);
      // These agents' interrupts are matched by turn id, so a thread whose turn has no id yet
      // cannot be stopped.
      if (thread_can_stop && !traits.child_threads_are_tasks) {
        const std::optional<std::string>* turn = thread_turn(session, thread_id);
        thread_can_stop = turn != nullptr && turn->has_value();
      }
      bool thread_thinking = false;
      // For tasks the document's own is_thinking is kept while the thread is active and cleared
      // once it is not; it does not depend on can_stop, so a task being stopped may still show as
      // thinking.
      if (traits.child_threads_are_tasks) {
        thread_thinking = thread_active && is_true(thread, "is_thinking");
      } else {
        thread_thinking = thread_can_stop && !any_message(thread, running);
      }
      patch.set(thread, path, "can_stop", thread_can_stop);
      patch.set(thread, path, "is_stopping", stopping);
      patch.set(thread, path, "is_thinking", thread_thinking);
    }
  }
  return operations;
}

Result<void> refresh_status_flags(Session& session) {
  std::vector<PatchOperation> operations = status_flag_changes(session);
  if (operations.empty()) return {};
  return publish_patch(session, std::move(operations));
}

// Publishes even when the error is unchanged. can_continue reads the main thread's error but is
// not recomputed here; that takes a refresh_status_flags.
Result<void> set_thread_error(Session& session, std::string_view thread_id, std::optional<std::string> message) {
  json value = message ? json(std::move(*message)) : json(nullptr);
  return publish_patch(session, {replace_op(thread_pointer(thread_id) + "/error", std::move(value))});
}

}  // namespace tidewharf
