/*
 * Fills the document from what Copilot reported at the opening, in two patches. The title goes out
 * first and on its own, so it stays published even when the model list is missing and the function
 * fails. The second patch sets the thread's fields and the session's choices together, and empties
 * the message list.
 */
#include "agent_config/configure_copilot_conversation.hpp"

#include "agent_config/command_descriptors.hpp"
#include "agent_config/copilot_model_choices.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {

// Nothing is asked of Copilot here: everything comes from what it reported
// while the conversation opened, and the history follows as replayed events.
Result<void> configure_copilot_conversation(Session& session, ConversationOpening& opened) {
  const nlohmann::json& details = opened.details;
  if (auto titled = publish_patch(session, {replace_op("/title", json_member(details, "title")),
                                            replace_op("/can_set_title", true)});
      !titled) {
    return titled;
  }
  const nlohmann::json& models = json_member(details, "models");
  const nlohmann::json& list = json_member(models, "list");
  if (!models.is_object() || !list.is_array()) return Error("Copilot did not return its models.");
  // A missing model is no failure, unlike a missing list: model and effort are then published as
  // null, and the effort choices are looked up with a null id.
  const nlohmann::json& model = json_member(details, "model");
  const std::string thread = thread_pointer(session.conversation_id);
  // The saved events are played again into an empty thread.
  forget_thread_images(session.embedded_images, session.conversation_id);
  return publish_patch(session, {replace_op(thread + "/cwd", json_member(details, "cwd")),
                                 replace_op(thread + "/model", text_or_null(json_member(model, "modelId"))),
                                 replace_op(thread + "/effort", text_or_null(json_member(model, "reasoningEffort"))),
                                 replace_op(thread + "/messages", nlohmann::json::array()),
                                 replace_op("/approval_mode", json_member(details, "approval_mode")),
                                 replace_op("/available_models", copilot_model_ids(list)),
                                 replace_op("/available_efforts",
                                            copilot_effort_choices(list, json_member(model, "modelId"))),
                                 replace_op("/available_commands", available_commands(session.agent))});
}

}  // namespace tidewharf
