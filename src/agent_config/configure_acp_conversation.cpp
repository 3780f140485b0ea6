#include "agent_config/configure_acp_conversation.hpp"

#include <filesystem>

#include "agent_config/command_descriptors.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {

// The models and efforts come with the configuration options that the
// session replays next; only the working directory is needed here.
Result<void> configure_acp_conversation(Session& session, ConversationOpening& opened) {
  const nlohmann::json& cwd = json_member(opened.details, "cwd");
  if (!cwd.is_string() || !std::filesystem::path(cwd.get<std::string>()).is_absolute()) {
    return Error("The agent did not report the conversation's working directory.");
  }
  acp_protocol(session).streaming_message_id.reset();
  // The conversation's history is played again into an empty thread.
  forget_thread_images(session.embedded_images, session.conversation_id);
  const std::string thread = thread_pointer(session.conversation_id);
  return publish_patch(session, {replace_op(thread + "/cwd", cwd),
                                 replace_op(thread + "/messages", nlohmann::json::array()),
                                 replace_op(thread + "/context_tokens", nullptr),
                                 replace_op(thread + "/context_limit", nullptr),
                                 replace_op("/approval_mode", "manual"),
                                 replace_op("/available_commands", available_commands(session.agent))});
}

}  // namespace tidewharf
