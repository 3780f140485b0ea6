#include "agent_config/configure_conversation.hpp"

namespace tidewharf {

// The configuration of each kind comes with its own change; until then a
// conversation opens with the document it was created with.
Result<void> configure_conversation(const Result<nlohmann::json>& sandbox, Session& session, bool resuming,
                                    const std::string& conversation_id, Agent agent, const nlohmann::json& details,
                                    const std::optional<std::filesystem::path>& working_directory,
                                    bool agent_exited, std::optional<LoadedTranscript> transcript) {
  (void)sandbox;
  (void)session;
  (void)resuming;
  (void)conversation_id;
  (void)agent;
  (void)details;
  (void)working_directory;
  (void)agent_exited;
  (void)transcript;
  return {};
}

}  // namespace tidewharf
