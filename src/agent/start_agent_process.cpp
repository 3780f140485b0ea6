/*
 * Launches an agent's program and returns it once its handshake has succeeded. The program is
 * resolved, a place among the running agents secured, the child spawned and its channel started
 * with the caller's callbacks; only then is the handshake performed, and a failure at any step
 * ends the start. The short-lived variant goes the same way with callbacks that ignore messages
 * and refuse requests, and hands the process out through the caller's slot.
 */
#include "agent/start_agent_process.hpp"

#include "agent/agent_command.hpp"
#include "agent/agent_place.hpp"
#include "agent/agent_traits.hpp"
#include "agent/codex_error_rule.hpp"
#include "agent/detect_agents.hpp"
#include "agent/handshake.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

Error launch_failure(Error cause) { return Error("Could not launch the agent process.").caused_by(std::move(cause)); }

}  // namespace

Task<Result<StartedAgent>> start_agent_process(Agent agent, std::optional<std::filesystem::path> working_directory,
                                               std::optional<std::string> conversation_id,
                                               AgentCallbacks callbacks, std::optional<AgentPlace> place) {
  if (conversation_id && conversation_id->empty()) co_return Error("The conversation ID must be nonempty.");
  AgentArguments command = agent_arguments(agent, conversation_id);

  // Shared with the wrapped message callback, which has to be built before the process exists: the
  // process is filled in once the channel runs, and the phase ends when the handshake returns.
  auto handshake_phase = std::make_shared<LaunchPhase>();
  MessageCallback on_message = with_codex_error_rule(agent, handshake_phase, std::move(callbacks.on_message));

  auto resolve = [agent] { return resolve_agent_program(agent); };
  auto program = co_await run_blocking(std::move(resolve));
  if (!program) co_return launch_failure(std::move(program).error());
  // Taken only after the program was found, so that a failed lookup takes no place; one the caller
  // passed in is used as it is.
  if (!place) {
    auto taken = take_agent_place();
    if (!taken) co_return std::move(taken).error();
    place.emplace(std::move(*taken));
  }
  platform::SpawnOptions options{std::move(*program), std::move(command.arguments), std::move(working_directory)};
  auto executor = co_await asio::this_coro::executor;
  auto child = platform::spawn_child(executor, options);
  if (!child) co_return launch_failure(std::move(child).error());
  // The place goes with the exit callback, which the channel keeps until the
  // process has ended and been collected.
  ExitCallback on_exit = [place = std::make_shared<AgentPlace>(std::move(*place)),
                          report = std::move(callbacks.on_exit)](ExitOutcome outcome, std::string diagnostics) {
    report(std::move(outcome), std::move(diagnostics));
  };

  auto started = start_json_process(std::move(*child), agent_traits(agent).process_protocol, std::move(callbacks.on_request),
                                    std::move(on_message), std::move(on_exit));
  if (!started) co_return std::move(started).error();
  std::shared_ptr<JsonProcess> process = std::move(*started);
  handshake_phase->process = process;
  if (callbacks.on_started) callbacks.on_started(process);

  auto handshake = co_await perform_handshake(agent, process);
  // Cleared before the outcome is looked at, so the phase is over on failure too, while the
  // process is being terminated.
  handshake_phase->active = false;
  if (!handshake) {
    auto cleanup = terminate(*process);
    co_await cleanup.wait();
    co_return std::move(handshake).error();
  }
  co_return StartedAgent{std::move(process), std::move(*handshake), std::move(command.claude_conversation_id)};
}

MessageCallback route_listing_message() {
  // Nothing to do: no handler task either.
  return [](json, std::size_t) -> Task<void> { return {}; };
}

// `slot` is captured by reference and written before the handshake, so it must stay alive while
// this runs; when the handshake fails it still holds the process.
Task<Result<nlohmann::json>> start_short_lived_agent(Agent agent, std::shared_ptr<JsonProcess>& slot,
                                                     ExitReportSender exit_report, std::string refusal) {
  AgentCallbacks callbacks{route_listing_message(), refuse_agent_requests(std::move(refusal)),
                           send_exit_report(std::move(exit_report)),
                           [&slot](const std::shared_ptr<JsonProcess>& process) { slot = process; }};
  auto started = co_await start_agent_process(agent, std::nullopt, std::nullopt, std::move(callbacks));
  if (!started) co_return std::move(started).error();
  co_return std::move(started->handshake);
}

}  // namespace tidewharf
