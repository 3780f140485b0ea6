#include "session_life/run_session.hpp"

#include <utility>

#include "agent/agent_reply_limit.hpp"
#include "agent/agent_traits.hpp"
#include "agent/launch_agent.hpp"
#include "agent/load_claude_transcript.hpp"
#include "agent_config/configure_claude_sandbox.hpp"
#include "agent_config/configure_conversation.hpp"
#include "agent_messages/claude_transcript_translation.hpp"
#include "agent_messages/handle_agent_message.hpp"
#include "json_process/unicode_space.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/spawn_task.hpp"
#include "session/agent_failure.hpp"
#include "session/close_session.hpp"
#include "session/session_document.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session_life/replay_and_hand_over.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;
using nlohmann::json;

namespace {

constexpr std::string_view kSessionClosed = "The session is closed.";

// The main thread's working directory, when it is a non-empty text.
std::optional<std::filesystem::path> main_thread_directory(const Session& session) {
  const json& threads = session.document.at("threads");
  auto thread = threads.find(session.conversation_id);
  if (thread == threads.end()) return std::nullopt;
  auto cwd = thread->find("cwd");
  if (cwd == thread->end() || !cwd->is_string() || cwd->get_ref<const std::string&>().empty()) return std::nullopt;
  return std::filesystem::path(cwd->get<std::string>());
}

bool is_waiting_for_process(const Session& session) {
  return std::holds_alternative<agent_state::Starting>(session.agent_state) && !session.process;
}

Task<void> await_cleanup(std::shared_ptr<JsonProcess> process) {
  SharedFuture<Done> cleanup = terminate(*process);
  co_await cleanup.wait();
}

// The message of the first final `error` notification the agent wrote
// before the launch failed: it says why better than the launch failure.
std::optional<std::string> early_error_text(const std::deque<EarlyMessage>& messages) {
  for (const EarlyMessage& held : messages) {
    const json& message = held.message;
    if (!message.is_object() || message.value("method", json()) != "error") continue;
    const json& params = message.contains("params") ? message["params"] : json();
    if (params.is_object() && params.value("willRetry", json()) == json(true)) continue;
    if (params.is_object() && params.contains("error") && params["error"].is_object()) {
      const json& text = params["error"].value("message", json());
      if (text.is_string()) return text.get<std::string>();
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Error with_diagnostics(Error failure, const std::optional<ExitNotice>& notice) {
  if (!notice || !notice->diagnostics) return failure;
  std::string_view trimmed = trim_unicode_space(*notice->diagnostics);
  if (trimmed.empty()) return failure;
  std::string text = failure.display();
  text += "\n\nAgent diagnostics:\n";
  text += trimmed;
  return Error(std::move(text));
}

Task<void> until_launch_stopped(OneShotReceiver<Done>& stop, const std::function<Task<void>()>& abandoned) {
  if (abandoned) {
    (void)co_await (stop.ready() || abandoned());
  } else {
    co_await stop.ready();
  }
}

enum class LaunchEnd { Shutdown, Stopped, Flooded };

// Completes when the launch must be given up: at shutdown, when the session
// being restarted is closed or gone, or a new session is abandoned
// (stopped), or when the agent floods its start. An agent that never answers
// would otherwise hold its start-up, and whoever waits for it, for good.
Task<LaunchEnd> launch_interrupted(ShutdownReceiver& shutdown, OneShotReceiver<Done>& stop,
                                   const std::function<Task<void>()>& abandoned, StartupContext& context) {
  auto first =
      co_await (until_shutdown(shutdown) || until_launch_stopped(stop, abandoned) || until_flooded(context));
  if (first.index() == 0) co_return LaunchEnd::Shutdown;
  co_return first.index() == 1 ? LaunchEnd::Stopped : LaunchEnd::Flooded;
}

Task<void> until_abandoned_or_flooded(const std::function<Task<void>()>& abandoned, StartupContext& context) {
  if (abandoned) {
    (void)co_await (abandoned() || until_flooded(context));
  } else {
    co_await until_flooded(context);
  }
}

// The outcome of a step of the start, or nothing when nobody waits for a new
// session any more, or the agent floods its start, before it ends.
Task<std::optional<Result<json>>> unless_given_up(Task<Result<json>> step, const std::function<Task<void>()>& abandoned,
                                                  StartupContext& context) {
  auto raced = co_await (std::move(step) || until_abandoned_or_flooded(abandoned, context));
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(raced));
}

Error as_agent_failure(const Error& failure) { return Error(failure.display(), ErrorKind::Other); }

// The launch once it is the start's turn; the turn comes back with it.
struct LaunchInTurn {
  FairSlots::Slot turn;
  Result<LaunchedAgent> launched;
};

Task<LaunchInTurn> launch_in_turn(std::function<Task<FairSlots::Slot>()> start_turn,
                                  std::optional<Result<AgentPlace>> place, Agent agent,
                                  std::optional<std::filesystem::path> working_directory,
                                  std::optional<std::string> resume_id, AgentCallbacks callbacks) {
  // Refused when it was asked for: there is nothing to wait for.
  if (place && !*place) co_return LaunchInTurn{FairSlots::Slot(), std::move(*place).error()};
  FairSlots::Slot turn;
  if (start_turn) turn = co_await start_turn();
  std::optional<AgentPlace> taken;
  if (place) taken.emplace(std::move(*place).value());
  auto launched = co_await launch_agent(agent, std::move(working_directory), std::move(resume_id),
                                        std::move(callbacks), std::move(taken));
  co_return LaunchInTurn{std::move(turn), std::move(launched)};
}

// An agent that flooded its start after the session took its process: the
// session shows why, and the agent is ended before the start fails.
Task<Error> end_flooded_start(const std::shared_ptr<Session>& session, std::shared_ptr<JsonProcess> process) {
  Error flooded{start_flooded()};
  if (session) report_agent_failure(*session, as_agent_failure(flooded));
  co_await await_cleanup(std::move(process));
  co_return flooded;
}

// What a failed launch leaves: a new session's failure says all the agent
// said; a restarted session shows it.
Error settle_failed_launch(Error failure, const std::optional<std::weak_ptr<Session>>& restarted,
                           const StartupContext& context, const std::optional<ExitNotice>& notice) {
  if (!restarted) {
    if (auto said = early_error_text(context.early_messages)) failure = Error(*said).caused_by(std::move(failure));
    return with_diagnostics(std::move(failure), notice);
  }
  auto session = restarted->lock();
  // Nothing broke: run_agent_task shows what there is to know.
  if (!session || finds_nothing_saved(failure)) return failure;
  if (notice && notice->diagnostics) {
    // A failure of the process channel (it carries an I/O kind) keeps the
    // process's own outcome; any other failure of the launch, an answer that
    // never came among them, is what ended it.
    const bool channel_failed = failure.kind() != ErrorKind::Other && !is_unanswered(failure);
    ExitOutcome reason = channel_failed ? notice->outcome : ExitOutcome(as_agent_failure(failure));
    handle_agent_exit(*session, reason, *notice->diagnostics);
  } else {
    const json* shown = nullptr;
    if (auto thread = session->document["threads"].find(session->conversation_id);
        thread != session->document["threads"].end()) {
      shown = &(*thread)["error"];
    }
    const bool left_starting = !std::holds_alternative<agent_state::Starting>(session->agent_state);
    if (!(left_starting && shown != nullptr && !shown->is_null())) {
      report_agent_failure(*session, as_agent_failure(failure));
    }
  }
  return failure;
}

}  // namespace

Task<Result<std::shared_ptr<Session>>> run_session(Agent agent,
                                                        std::optional<std::filesystem::path> working_directory,
                                                        std::optional<std::weak_ptr<Session>> restarted,
                                                        StartupOptions options) {
  // A. Start.
  ShutdownReceiver shutdown = shutdown_receiver();
  if (shutdown.borrow()) co_return Error(std::string(kShuttingDown));
  std::optional<std::string> resume_id;
  // A restarted session holds the sending end, so that closing it stops the
  // launch; a new session's stays here, unsent.
  auto [launch_stop, launch_stop_receiver] = make_oneshot<Done>();
  if (restarted) {
    auto session = restarted->lock();
    if (!session) co_return Error(std::string(kSessionClosed));
    if (!is_waiting_for_process(*session)) co_return Error("The session is not waiting for an agent process.");
    working_directory = main_thread_directory(*session);
    resume_id = session->conversation_id;
    session->launch_stop = std::move(launch_stop);
  }
  auto context = std::make_shared<StartupContext>();
  context->agent = agent;
  if (options.handle_message) {
    context->handle_message = options.handle_message;
  } else {
    context->handle_message = handle_agent_message;
    context->handle_at_once = handle_agent_notification_at_once;
  }
  if (restarted) context->session_slot = *restarted;
  auto [notice_sender, notice_receiver] = make_oneshot<ExitNotice>();

  // B. The saved Claude Code transcript of a resumed conversation.
  std::optional<LoadedTranscript> transcript;
  if (agent_traits(agent).resumes_from_transcript && resume_id) {
    auto loaded = co_await (load_claude_transcript(agent, *resume_id, claude_transcript_translation()) ||
                            until_shutdown(shutdown));
    if (loaded.index() == 1) co_return Error(std::string(kShuttingDown));
    auto& outcome = std::get<0>(loaded);
    if (!outcome) co_return std::move(outcome).error();
    working_directory = outcome->working_directory;
    transcript = std::move(*outcome);
  }

  // C. Launch, unless shutdown, the session's close or the abandonment of a
  // new session comes first.
  AgentCallbacks callbacks{agent_message_router(context), answer_with_session(context),
                           notify_agent_exit(context, std::move(notice_sender))};
  Result<LaunchedAgent> launched = Error(std::string(kShuttingDown));
  // Held until the start-up ends, whichever way.
  FairSlots::Slot turn;
  bool stopped = false;
  {
    auto raced = co_await (launch_in_turn(options.start_turn, std::move(options.agent_place), agent,
                                          working_directory, resume_id, std::move(callbacks)) ||
                           launch_interrupted(shutdown, launch_stop_receiver, options.abandoned, *context));
    if (raced.index() == 0) {
      turn = std::move(std::get<0>(raced).turn);
      launched = std::move(std::get<0>(raced).launched);
    } else if (std::get<1>(raced) == LaunchEnd::Stopped) {
      launched = Error(std::string(kSessionClosed));
      stopped = true;
    } else if (std::get<1>(raced) == LaunchEnd::Flooded) {
      launched = Error(start_flooded());
    }
  }
  if (restarted) {
    if (auto session = restarted->lock()) session->launch_stop.reset();
  }

  // D. A failed launch is settled once the process has ended, or once it is
  // clear that none was started.
  if (!launched) {
    std::optional<ExitNotice> notice = co_await notice_receiver.receive();
    // A stopped launch belongs to a session closed on purpose: the end of
    // its agent has been handled as such, with no failure to show.
    if (stopped) co_return std::move(launched).error();
    co_return settle_failed_launch(std::move(launched).error(), restarted, *context, notice);
  }

  // E. Attach.
  std::shared_ptr<JsonProcess> process = std::move(launched->process);
  std::optional<ExitNotice> early_exit = notice_receiver.try_take();
  std::shared_ptr<Session> session;
  if (restarted) {
    session = restarted->lock();
    if (!session) {
      co_await await_cleanup(process);
      co_return Error(std::string(kSessionClosed));
    }
  } else {
    auto created = create_session_document(agent, launched->conversation_id);
    Result<void> flags = created ? refresh_status_flags(*created) : Result<void>();
    if (!created || !flags) {
      // Nobody else holds this process: left running it would serve no
      // session, so it is ended here and its end awaited.
      co_await await_cleanup(process);
      co_return created ? std::move(flags).error() : std::move(created).error();
    }
    session = share_session(std::move(*created));
  }
  session->self_handle = session;
  context->session_slot = session;
  if (shutdown.borrow() || !std::holds_alternative<agent_state::Starting>(session->agent_state)) {
    fail_pending_operations(*session);
    co_await await_cleanup(process);
    co_return session;
  }
  session->process = process;
  spawn_task(watch_process_shutdown(shutdown, std::move(notice_receiver), session, process));

  // F. Configuration.
  Result<json> sandbox = json(nullptr);
  if (agent_traits(agent).sandbox_configured_at_launch) {
    // The session is not held across the wait: a restarted one may go, and
    // its close ends the process, which ends the wait. A new session is held
    // by nobody else, so the browser's leaving ends the wait instead.
    std::weak_ptr<Session> weak = session;
    if (restarted) session.reset();
    Task<Result<json>> configuring = configure_claude_sandbox(working_directory, process);
    std::optional<Result<json>> outcome = co_await unless_given_up(std::move(configuring), options.abandoned, *context);
    session = weak.lock();
    if (!outcome && context->flooded) co_return co_await end_flooded_start(session, process);
    if (!outcome) {
      if (session) fail_pending_operations(*session);
      co_await await_cleanup(process);
      co_return Error(std::string(kSessionClosed));
    }
    if (!session) co_return Error(std::string(kSessionClosed));
    sandbox = std::move(*outcome);
  }
  auto configured = configure_conversation(sandbox, *session, resume_id.has_value(), launched->conversation_id, agent,
                                           launched->details, working_directory, early_exit.has_value(),
                                           std::move(transcript));
  if (!configured) report_agent_failure(*session, as_agent_failure(configured.error()));
  if (early_exit && early_exit->diagnostics) handle_agent_exit(*session, early_exit->outcome, *early_exit->diagnostics);

  // G. Replay and hand-over.
  std::weak_ptr<Session> weak = session;
  auto handed_over = co_await replay_and_hand_over(session, agent, launched->conversation_id, launched->details, context);
  if (!handed_over && context->flooded) co_return co_await end_flooded_start(session, process);
  if (!handed_over) co_return std::move(handed_over).error();
  if (restarted) {
    session = weak.lock();
    if (!session) co_return Error(std::string(kSessionClosed));
  }
  co_return session;
}

Task<void> run_agent_task(Agent agent, std::weak_ptr<Session> weak, StartupOptions options) {
  auto started = co_await run_session(agent, std::nullopt, weak, std::move(options));
  if (started) co_return;
  auto session = weak.lock();
  if (!session) co_return;
  const bool starting = std::holds_alternative<agent_state::Starting>(session->agent_state);
  if (finds_nothing_saved(started.error())) {
    if (!starting) co_return;
    if (session->opened_unprompted) {
      end_never_saved(*session);
    } else {
      end_saved_not_found(*session, started.error());
    }
    co_return;
  }
  Error failure = as_agent_failure(started.error());
  if (starting) report_agent_failure(*session, failure);
  if (std::holds_alternative<agent_state::Closing>(session->agent_state) && !session->process) {
    handle_agent_exit(*session, failure, "");
  }
}

}  // namespace tidewharf
