#pragma once
// What an agent process says, and its end, may come before the session it
// serves exists or is ready. The start-up context below is shared between
// run_session and the callbacks that it hands to the process channel; it
// decides whether a message reaches the session at once or waits in
// `early_messages`, and whether the end of the process reaches the session
// or the start-up.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "json_process/agent_answer.hpp"
#include "json_process/exit_outcome.hpp"
#include "json_process/json_process.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/shutdown_watch.hpp"
#include "session/session.hpp"

namespace tidewharf {

// How the session takes one message of its agent: handle_agent_message in
// the program; tests may watch the messages on their way in.
using AgentMessageHandler = std::function<Task<AgentAnswer>(std::shared_ptr<Session>, nlohmann::json)>;
// Takes a notification that needs no wait at once and says so
// (handle_agent_notification_at_once); empty where tests watch the messages.
using AgentNotificationAtOnce = std::function<bool(Session&, const nlohmann::json&)>;

// The end of the agent process as the start-up learns it. `diagnostics` is
// absent when the exit has already been handed to the session.
struct ExitNotice {
  ExitOutcome outcome;
  std::optional<std::string> diagnostics;
};

// The notifications that wait while a session starts, as the agent wrote
// them, are bounded by the startup_message_bytes limit. An agent says little
// before its conversation is open; the most is an ACP agent that replays a
// long saved conversation while it loads it, a few megabytes, tens for the
// longest. More than that is an agent that floods its start: holding it all
// would only grow the server. The failure names the bound in force.
std::string start_flooded();

// A notification that waits, with its length as the agent wrote it.
struct EarlyMessage {
  nlohmann::json message;
  std::size_t bytes = 0;
};

struct StartupContext {
  Agent agent = Agent::ClaudeCode;
  AgentMessageHandler handle_message;
  AgentNotificationAtOnce handle_at_once;
  // The session being started: given for a restart, set on attach otherwise.
  std::weak_ptr<Session> session_slot;
  // Notifications that no session could take yet, in arrival order, and
  // what they weigh together.
  std::deque<EarlyMessage> early_messages;
  std::size_t early_bytes = 0;
  // Set once the waiting notifications would have passed their bound: they
  // are dropped, nothing is held any more, and the start-up fails.
  bool flooded = false;
  Notifier flood;
};

// The first waiting notification, which then weighs no more.
nlohmann::json take_early_message(StartupContext& context);

// Completes once the agent has flooded its start (at once when it has
// already); never otherwise. Cancellable.
Task<void> until_flooded(StartupContext& context);

// Makes the notification callback of a session's process, which the start-up
// hands to the process channel: Claude Code and Codex messages go to a
// session that exists; Copilot and ACP messages wait while
// it is Starting; every kind waits while no session exists. A message
// handled at once, or held, leaves no task behind. Past the bound of what
// may wait, the start-up is flooded and every later message dropped.
MessageCallback agent_message_router(std::shared_ptr<StartupContext> context);

// The request side: the session is looked up when the request arrives; a
// request that finds none is answered -32000 "The session is closed.".
RequestHandler answer_with_session(std::shared_ptr<StartupContext> context);

// Hands one notification to the session; the outcome is discarded.
Task<void> forward_agent_message(AgentMessageHandler handle, nlohmann::json message, std::shared_ptr<Session> session);

// The exit callback: a session that has its process (or has left Starting)
// gets handle_agent_exit and the start-up a notice without diagnostics;
// otherwise the start-up gets the outcome and the diagnostics to use.
ExitCallback notify_agent_exit(std::shared_ptr<StartupContext> context, OneShotSender<ExitNotice> notice);

// Fails the session's pending operations when shutdown begins before the
// process has ended, as long as the session still runs this process.
Task<void> watch_process_shutdown(ShutdownReceiver shutdown, OneShotReceiver<ExitNotice> notice,
                                  std::weak_ptr<Session> session, std::weak_ptr<JsonProcess> process);

}  // namespace tidewharf
