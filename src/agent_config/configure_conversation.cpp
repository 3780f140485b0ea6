/*
 * Decides whether a freshly opened conversation may be configured, then hands it to the function
 * its agent's dialect provides. The sandbox outcome is judged first, so its error wins over the
 * other two refusals.
 */
#include "agent_config/configure_conversation.hpp"

#include <variant>

#include "agent_config/config_dialect.hpp"

namespace tidewharf {

Result<void> configure_conversation(const Result<nlohmann::json>& sandbox, Session& session, bool resuming,
                                    const std::string& conversation_id, Agent agent, const nlohmann::json& details,
                                    const std::optional<std::filesystem::path>& working_directory,
                                    bool agent_exited, std::optional<LoadedTranscript> transcript) {
  if (!sandbox) return sandbox.error();
  if (!std::holds_alternative<agent_state::Starting>(session.agent_state)) {
    return Error("The session closed while configuring the agent.");
  }
  if (conversation_id != session.conversation_id) return Error("The agent opened a different conversation.");
  // The id, details, directory and sandbox settings are held by reference, so this bundle must not
  // outlive the call; the transcript is moved in.
  ConversationOpening opened{resuming,     conversation_id,       details, working_directory,
                             agent_exited, std::move(transcript), *sandbox};
  return config_dialect(agent).configure(session, opened);
}

}  // namespace tidewharf
