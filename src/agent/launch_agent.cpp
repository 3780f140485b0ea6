/*
 * Starts an agent and opens its conversation as one operation: the caller gets either a running
 * process with its conversation, or an error. The error rule wrapped around on_message and this
 * function share one LaunchPhase, which is given the process once it has started and is switched
 * off once the opening has ended. When the opening fails, the process is terminated and waited for
 * before the error is returned.
 */
#include "agent/launch_agent.hpp"

#include "agent/agent_traits.hpp"
#include "agent/codex_error_rule.hpp"
#include "agent/open_conversation.hpp"

namespace tidewharf {

Task<Result<LaunchedAgent>> launch_agent(Agent agent, std::optional<std::filesystem::path> working_directory,
                                         std::optional<std::string> conversation_id, AgentCallbacks callbacks,
                                         std::optional<AgentPlace> place) {
  if (conversation_id && conversation_id->empty()) co_return Error("The conversation ID must be nonempty.");
  if (agent_traits(agent).refused) co_return Error(std::string(kOpeningRefused));

  auto opening_phase = std::make_shared<LaunchPhase>();
  callbacks.on_message = with_codex_error_rule(agent, opening_phase, std::move(callbacks.on_message));
  auto started =
      co_await start_agent_process(agent, working_directory, conversation_id, std::move(callbacks), std::move(place));
  if (!started) co_return std::move(started).error();
  opening_phase->process = started->process;

  ConversationRequest request{agent, std::move(conversation_id), std::move(working_directory),
                              std::move(started->handshake), std::move(started->claude_conversation_id)};
  auto opened = co_await open_conversation(std::move(request), started->process);
  // Cleared on success and failure alike, and before the cleanup, so the phase is already inactive
  // while a failed launch waits for its process to end.
  opening_phase->active = false;
  if (!opened) {
    auto cleanup = terminate(*started->process);
    co_await cleanup.wait();
    co_return std::move(opened).error();
  }
  co_return LaunchedAgent{std::move(opened->conversation_id), std::move(started->process),
                          std::move(opened->details)};
}

}  // namespace tidewharf
