/*
 * Brings a session to its end when its agent fails, exits or finds no saved conversation, and
 * words the reason shown on the main thread. A failure goes through report_agent_failure to
 * fail_pending_operations, which moves the state to Closing and stops whatever still runs;
 * handle_agent_exit then settles the threads and moves it to Exited. A start that found nothing
 * saved goes straight to Exited. What is shown changes through patches to the session document,
 * and the status flags are refreshed only after a patch was published. The error already in the
 * document is read back as the reason, so it has to be set before the state changes.
 */
#include "session/agent_failure.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "agent/conversation_store.hpp"
#include "json_process/json_process.hpp"
#include "json_process/unicode_space.hpp"
#include "platform/path_text.hpp"
#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/publish_patch.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::string_view kClosedBeforeCompletion = "The agent process closed before the operation completed.";

// Returns a reference, not a copy: callers copy the text out before they publish a patch, which
// may change the document beneath it.
const json& main_thread_error(const Session& session) {
  return json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "error");
}

void log_shutdown_update_failure(const Error& error) {
  log::error(log::Target::Session, "Could not update the session during process shutdown.",
             {{"error", error.display()}});
}

// Leaves the state for `next` and, when the start-up was waiting for its
// outcome, tells it `why`.
void leave_state(Session& session, AgentState next, const std::string& why) {
  // The new state is in place before the waiter is told, so whoever it wakes finds `next`. The old
  // state is kept in `previous` because it owns the waiter; once it has been replaced, a later
  // call finds no Starting state and cannot answer twice.
  AgentState previous = std::exchange(session.agent_state, std::move(next));
  if (auto* starting = std::get_if<agent_state::Starting>(&previous); starting && starting->start_waiter) {
    // A start-up that no longer listens needs no answer.
    (void)starting->start_waiter->send(Error(why));
  }
}

// Every thread inactive and no longer loading; every running tool stopped,
// with none of its six status flags left set.
std::vector<PatchOperation> settle_threads(const json& document) {
  // Only builds the operations; nothing changes until the caller publishes them. A running message
  // at index 2 gives a path ending in "/messages/2/running", while messages that are not running
  // get no operation.
  const json& threads = json_member(document, "threads");
  expect(threads.is_object(), "The session document holds its threads in an object.");
  std::vector<PatchOperation> operations;
  for (auto thread = threads.begin(); thread != threads.end(); ++thread) {
    const std::string path = thread_pointer(thread.key());
    operations.push_back(replace_op(path + "/is_active", false));
    operations.push_back(replace_op(path + "/is_loading", false));
    const json& messages = json_member(thread.value(), "messages");
    expect(messages.is_array(), "Every thread of a session document holds its messages in an array.");
    for (std::size_t index = 0; index < messages.size(); ++index) {
      if (is_true(messages[index], "running")) {
        operations.push_back(replace_op(path + "/messages/" + std::to_string(index) + "/running", false));
      }
    }
  }
  return operations;
}

// Ends a start that found nothing saved: there is no process to end and no
// failure to show beside `text`.
void end_finding_nothing(Session& session, std::string text, bool never_saved) {
  end_streamed_text(session);
  answer_pending_permissions(session, std::nullopt, std::nullopt);
  session.pending_operations.clear();
  // Has to come before the error operation below, which moves `text` away.
  leave_state(session, agent_state::Exited{}, text);
  std::vector<PatchOperation> operations = settle_threads(session.document);
  operations.push_back(replace_op(thread_pointer(session.conversation_id) + "/error", std::move(text)));
  operations.push_back(replace_op("/can_set_title", false));
  if (never_saved) operations.push_back(replace_op("/never_saved", true));
  if (auto published = publish_patch(session, std::move(operations)); !published) {
    log_shutdown_update_failure(published.error());
  } else if (auto refreshed = refresh_status_flags(session); !refreshed) {
    log_shutdown_update_failure(refreshed.error());
  }
}

}  // namespace

std::string agent_exit_text(Agent agent, const ExitOutcome& outcome) {
  std::string text = "The ";
  text += agent_name(agent);
  if (const auto* failure = std::get_if<Error>(&outcome)) {
    text += " agent process failed. ";
    text += failure->display();
    return text;
  }
  const auto& status = std::get<ExitStatus>(outcome);
  // The signal is looked at first, so an exit code is reported only when no signal ended the
  // process. Signal 9 gives "was ended by signal 9."
  if (status.signal != 0) {
    text += " agent process was ended by signal " + std::to_string(status.signal) + ".";
  } else {
    text += " agent process terminated with " + exit_code_text(status.code) + ".";
  }
  return text;
}

void report_agent_failure(Session& session, const Error& error) {
  log::error(log::Target::Session, "Agent process communication failed.",
             {{"agent", std::string(agent_name(session.agent))}, {"kind", std::string(error_kind_name(error.kind()))}});
  // Once the session has ended, an error already shown is kept, so a follow-up failure does not
  // hide the first cause. Setting it here, ahead of fail_pending_operations, lets that function
  // pick it up as the closing text.
  if (!is_ended(session.agent_state) || main_thread_error(session).is_null()) {
    auto shown = set_thread_error(session, session.conversation_id, "The agent process failed. " + error.display());
    if (!shown) {
      log::error(log::Target::Session, "Could not publish the session error.", {{"error", shown.error().display()}});
    }
  }
  fail_pending_operations(session);
}

// Starts the shutdown, and does so once: a session that has already ended only gets its streamed
// text and permission requests settled again. `pending_operations` itself is emptied in
// handle_agent_exit.
void fail_pending_operations(Session& session) {
  end_streamed_text(session);
  answer_pending_permissions(session, std::nullopt, std::nullopt);
  if (is_ended(session.agent_state)) return;

  const json& shown = main_thread_error(session);
  // Copied because the patches published further down may replace the value `shown` refers to.
  const std::string closing_text = shown.is_string() ? shown.get<std::string>() : std::string(kClosedBeforeCompletion);
  leave_state(session, agent_state::Closing{}, closing_text);

  if (session.process) {
    // Whoever waits for the end (the close future, the shutdown) awaits the
    // clean-up through its own call.
    (void)terminate(*session.process);
  } else if (!session.agent_task || session.agent_task->is_finished()) {
    // With no process and no running task, the exit is handled here directly. The state is already
    // Closing and `process` is null, so that call takes its early return and publishes no error of
    // its own; the title patch below still follows.
    handle_agent_exit(session, Error(closing_text), "");
  } else if (auto stop = std::exchange(session.launch_stop, std::nullopt)) {
    // The agent is still being launched, and may never answer: the launch is
    // abandoned, which ends its process, and the start-up then sees Closing.
    stop->send(Done{});
  }

  if (auto published = publish_patch(session, {replace_op("/can_set_title", false)}); !published) {
    log_shutdown_update_failure(published.error());
  } else if (auto refreshed = refresh_status_flags(session); !refreshed) {
    log_shutdown_update_failure(refreshed.error());
  }
}

void handle_agent_exit(Session& session, const ExitOutcome& outcome, std::string_view diagnostics) {
  end_streamed_text(session);
  forget_thread_turns(session);
  session.denied_turns.clear();
  answer_pending_permissions(session, std::nullopt, std::nullopt);

  if (auto settled = publish_patch(session, settle_threads(session.document)); !settled) {
    log::error(log::Target::Session, "Could not update threads after process exit.",
               {{"error", settled.error().display()}});
  }

  // Both facts are read before `process` is reset and the state becomes Exited, since afterwards
  // neither could be told.
  const bool process_taken = session.process == nullptr;
  const bool closing = std::holds_alternative<agent_state::Closing>(session.agent_state);
  session.process.reset();

  std::string text = agent_exit_text(session.agent, outcome);
  if (const json& shown = main_thread_error(session); is_ended(session.agent_state) && shown.is_string()) {
    text = shown.get<std::string>();  // the first reason stays
  }
  // Diagnostics are added to whichever reason was chosen, the earlier one included. Blank
  // diagnostics add no heading.
  if (std::string_view trimmed = trim_unicode_space(diagnostics); !trimmed.empty()) {
    text += "\n\nAgent diagnostics:\n";
    text += trimmed;
  }

  session.pending_operations.clear();
  // Comes after `text` is complete, so a start-up still waiting receives the diagnostics too. If
  // the state was already Closing, the waiter was answered on the way there.
  leave_state(session, agent_state::Exited{}, text);

  // Both conditions are needed: a session that is Closing but still held its process goes on to
  // publish the reason together with the diagnostics.
  if (process_taken && closing) {
    // Closed on purpose: the reason to show, if any, is already there.
    if (auto refreshed = refresh_status_flags(session); !refreshed) {
      log::error(log::Target::Session, "Could not update session controls after process exit.",
                 {{"error", refreshed.error().display()}});
    }
    return;
  }
  auto published = publish_patch(session, {replace_op(thread_pointer(session.conversation_id) + "/error", text),
                                           replace_op("/can_set_title", false)});
  if (!published) {
    log_shutdown_update_failure(published.error());
  } else if (auto refreshed = refresh_status_flags(session); !refreshed) {
    log_shutdown_update_failure(refreshed.error());
  }
}

bool finds_nothing_saved(const Error& failure) noexcept { return failure.kind() == ErrorKind::NotFound; }

void end_never_saved(Session& session) { end_finding_nothing(session, std::string(kNeverSavedText), true); }

// Only a JSON true counts; another type, such as the number 1, compares unequal.
bool is_never_saved(const Session& session) { return json_member(session.document, "never_saved") == true; }

// Without a store, or with a folder that has no text form, the location is left out and the
// sentence ends right after "not found".
std::string saved_not_found_text(Agent agent) {
  std::string text = "The saved conversation was not found";
  auto store = conversation_store(agent);
  // A folder whose name is no text is left unnamed rather than misspelt.
  std::optional<std::string> folder = store ? platform::path_text(store->folder) : std::nullopt;
  if (folder) {
    text += " in " + *folder + ", where " + std::string(store->owner) +
            " keeps its conversations in this server's environment (" + std::string(store->variable) + ")";
  }
  text += ". If it was saved under another folder, or its files were moved away, relaunch the session once they "
          "are back.";
  return text;
}

// The text of `failure` goes to the log only; the thread shows the general explanation. Passing
// false leaves "/never_saved" untouched.
void end_saved_not_found(Session& session, const Error& failure) {
  log::warn(log::Target::Session, "The saved conversation was not found.",
            {{"agent", std::string(agent_name(session.agent))}, {"error", failure.display()}});
  end_finding_nothing(session, saved_not_found_text(session.agent), false);
}

void set_session_error(Session& session, std::string message) {
  auto shown = set_thread_error(session, session.conversation_id, std::move(message));
  // `shown` carries the outcome of both steps, and the refresh runs only if the error was set. If
  // either fails, the session is treated as failed and shut down through report_agent_failure.
  if (shown) shown = refresh_status_flags(session);
  if (!shown) report_agent_failure(session, shown.error().with_kind(ErrorKind::InvalidData));
}

}  // namespace tidewharf
