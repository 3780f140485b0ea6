#include "agent_config/configure_claude_conversation.hpp"

#include <filesystem>
#include <system_error>

#include "agent_config/claude_model_list.hpp"
#include "agent_config/command_descriptors.hpp"
#include "agent_messages/message_images.hpp"
#include "platform/path_text.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

Result<std::string> working_directory_text(const std::optional<std::filesystem::path>& given) {
  if (given) return platform::working_directory_text(*given);
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return Error::from_code(error);
  return platform::working_directory_text(current);
}

// A saved conversation that ends with the user's word, or with a tool call
// that did not complete, was cut off in the middle of a turn.
bool ends_unfinished(const std::vector<json>& messages) {
  if (messages.empty()) return false;
  const json& last = messages.back();
  if (has_text(last, "role", "user")) return true;
  if (has_text(last, "type", "tool")) return !is_true(last, "completed");
  return false;
}

// The transcript's messages move into the patch, and from it into the
// document: a list given in braces would be copied.
Result<void> publish_transcript(Session& session, const std::string& conversation_id, LoadedTranscript& transcript) {
  const std::string thread = thread_pointer(conversation_id);
  session.last_turn_incomplete = ends_unfinished(transcript.messages);
  json context_tokens = transcript.context_tokens ? json(*transcript.context_tokens) : json(nullptr);
  std::vector<PatchOperation> operations;
  operations.reserve(3);
  operations.push_back(replace_op("/title", transcript.title ? json(*transcript.title) : json(nullptr)));
  operations.push_back(replace_op(thread + "/messages", json(std::move(transcript.messages))));
  operations.push_back(replace_op(thread + "/context_tokens", std::move(context_tokens)));
  if (auto published = publish_patch(session, std::move(operations)); !published) return published;
  // Their images were inlined as they were loaded: the first turn's end
  // need not look at them again.
  note_embedded_messages(session, conversation_id, transcript.embedded_image_bytes);
  return {};
}

// The start is over: whoever waits for it learns that it succeeded.
void become_idle(Session& session) {
  AgentState previous = std::exchange(session.agent_state, agent_state::Idle{});
  if (auto* starting = std::get_if<agent_state::Starting>(&previous); starting && starting->start_waiter) {
    (void)starting->start_waiter->send(Result<void>());
  }
}

}  // namespace

Result<void> configure_claude_conversation(Session& session, ConversationOpening& opened) {
  const json& models = json_member(opened.details, "models");
  auto model_ids = claude_model_ids(models);
  if (!model_ids) return std::move(model_ids).error();
  auto cwd = working_directory_text(opened.working_directory);
  if (!cwd) return std::move(cwd).error();

  const std::string thread = thread_pointer(opened.conversation_id);
  if (opened.transcript) {
    if (auto published = publish_transcript(session, opened.conversation_id, *opened.transcript); !published) {
      return published;
    }
  }

  const json& applied = json_member(opened.sandbox_settings, "applied");
  const json& model = json_member(applied, "model");
  if (!model.is_string()) return Error("Claude Code did not report its model.");
  auto efforts = claude_effort_choices(models, model);
  if (!efforts) return std::move(efforts).error();

  auto published = publish_patch(session, {
                                              replace_op(thread + "/cwd", *cwd),
                                              replace_op(thread + "/model", model),
                                              replace_op(thread + "/effort", text_or_null(json_member(applied, "effort"))),
                                              replace_op("/approval_mode", "manual"),
                                              replace_op("/can_set_title", true),
                                              replace_op("/available_models", json(*model_ids)),
                                              replace_op("/available_efforts", std::move(*efforts)),
                                              replace_op("/available_commands", available_commands(session.agent)),
                                          });
  if (!published) return published;

  become_idle(session);
  if (auto refreshed = refresh_status_flags(session); !refreshed) return refreshed;
  // Prompts queued while the agent started go out now, unless it has already
  // ended.
  if (!opened.agent_exited) dispatch_queued_message(session);
  return {};
}

}  // namespace tidewharf
