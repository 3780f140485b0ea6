/*
 * Checks what Codex reported about an opened conversation, publishes it as one patch, and then
 * asks for what the report lacks. The checks come first, so a refused conversation leaves the
 * document and the session untouched. The follow-up requests for models, child threads and, on a
 * resume, the history are sent without waiting for answers; each carries a pending operation that
 * tells what its reply belongs to. Until then the model and effort lists are empty.
 */
#include "agent_config/configure_codex_conversation.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_config/codex_history_replies.hpp"
#include "agent_config/command_descriptors.hpp"
#include "agent_messages/codex_settings.hpp"
#include "json_process/unicode_space.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"
#include "session/embedded_images.hpp"
#include "session/publish_patch.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Null stands for a value that is not a string or holds only whitespace; other text comes back
// untrimmed.
json counting_text(const json& value) {
  if (value.is_string() && !trim_unicode_space(value.get_ref<const std::string&>()).empty()) return value;
  return nullptr;
}

// A name of "  " with a preview of "Fix the build" gives the preview; when neither counts, the
// result is null.
json title_of(const json& details) {
  const json& thread = json_member(details, "thread");
  json name = counting_text(json_member(thread, "name"));
  return name.is_null() ? counting_text(json_member(thread, "preview")) : name;
}

}  // namespace

Result<void> configure_codex_conversation(Session& session, ConversationOpening& opened) {
  const json& details = opened.details;
  // The mode may be empty. That also differs from "manual", so a new conversation without a mode
  // is refused, while a resumed one shows null as its approval mode.
  auto mode = codex_approval_mode(details);
  // A new conversation must run under our manual policy; a resumed one keeps whatever it had.
  if (!opened.resuming && mode != "manual") {
    return Error("Codex did not confirm the requested manual permission policy.");
  }
  const json& model = json_member(details, "model");
  const json& cwd = json_member(details, "cwd");
  if (!model.is_string() || !cwd.is_string()) {
    return Error("Codex did not return the conversation's model and working directory.");
  }
  const bool fast = is_fast_tier(json_member(details, "serviceTier"));

  const std::string thread = thread_pointer(opened.conversation_id);
  std::vector<PatchOperation> operations;
  if (opened.resuming) {
    // The history and the child threads load again from Codex, and what was
    // embedded in their texts no longer counts.
    for (const auto& shown : json_member(session.document, "threads").items()) {
      forget_thread_images(session.embedded_images, shown.key());
    }
    // Has to come before the operations below, which write into the thread created here. It also
    // drops every other thread from the document.
    operations.push_back(replace_op("/threads", json{{opened.conversation_id, build_thread(std::nullopt, std::nullopt)}}));
  }
  operations.push_back(replace_op(thread + "/cwd", cwd));
  operations.push_back(replace_op(thread + "/model", model));
  operations.push_back(replace_op(thread + "/effort", text_or_null(json_member(details, "reasoningEffort"))));
  operations.push_back(replace_op(thread + "/fast", fast));
  operations.push_back(replace_op("/approval_mode", mode ? json(*mode) : json(nullptr)));
  operations.push_back(replace_op("/title", title_value(title_of(details))));
  operations.push_back(replace_op("/available_models", json::array()));
  operations.push_back(replace_op("/available_efforts", json::array()));
  operations.push_back(replace_op("/fast_available", false));
  operations.push_back(replace_op("/available_commands", available_commands(session.agent)));
  operations.push_back(replace_op(thread + "/context_tokens", nullptr));
  operations.push_back(replace_op(thread + "/context_limit", nullptr));

  // This state lives outside the document, so replacing `/threads` does not reset it. It is
  // cleared for new and resumed conversations alike, even if publishing then fails.
  codex_protocol(session).thread_texts.clear();
  session.closed_threads.clear();
  codex_protocol(session).thread_turns.clear();
  if (auto done = publish_patch(session, std::move(operations)); !done) return done;
  if (auto done = refresh_status_flags(session); !done) return done;
  // Nothing is asked of a process that has ended; what was published stays, and the call still
  // succeeds.
  if (opened.agent_exited) return {};

  if (auto sent = send_agent_request(session, "model/list", {{"includeHidden", false}}, pending::ListModels{}); !sent) {
    return sent;
  }
  if (auto sent = send_agent_request(session, "thread/list",
                                     {{"ancestorThreadId", opened.conversation_id},
                                      {"sourceKinds", json::array({"subAgentThreadSpawn"})},
                                      {"limit", kCodexPageItems}},
                                     pending::ChildThreadPage{});
      !sent) {
    return sent;
  }
  if (opened.resuming) {
    // Only a resumed conversation has earlier items to load. Descending order asks for the newest
    // first, so a history longer than one page begins with its most recent part.
    return send_agent_request(session, "thread/items/list",
                              {{"threadId", opened.conversation_id},
                               {"sortDirection", "desc"},
                               {"limit", kCodexPageItems}},
                              pending::HistoryPage{opened.conversation_id, {}, std::nullopt});
  }
  return {};
}

}  // namespace tidewharf
