#pragma once
// translate_agent_message: the synchronous core of the handling of one agent
// message. It reads the message, changes the session document through lists
// of patch operations that it publishes, writes the reply to a request, and
// hands back a one-shot receiver when the reply has to wait for the browser.
// It never waits; handle_agent_message does the waiting.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/before_text_record.hpp"
#include "json_patch/patch_operation.hpp"
#include "json_process/agent_answer.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The Codex conversation item of a notification, already converted into the
// upsert list, with the turn that carried it.
struct PendingItem {
  nlohmann::json item;
  std::optional<std::string> turn_id;
};

// One translation call: what handle_agent_message prepared, the two lists
// that the dialect translators fill and the common tail publishes, and what
// the call hands back.
struct TranslationContext {
  TranslationContext(Session& session, const nlohmann::json& message, std::string thread_id, bool is_main_thread)
      : session(session), message(message), is_main_thread(is_main_thread), thread_id(std::move(thread_id)) {}

  Session& session;
  const nlohmann::json& message;
  // The same message when the translation's caller owns it: a translator
  // may move a long text out of it rather than copy it, once nothing reads
  // that text again.
  nlohmann::json* owned_message = nullptr;
  // The answer to a request; the result null unless a translator writes it.
  AgentAnswer reply = AgentAnswer::result(nullptr);
  bool is_main_thread = true;
  std::string thread_id;
  // Filled by an ACP permission request, and by a Codex approval request.
  std::optional<OneShotReceiver<bool>> permission_wait;
  std::optional<OneShotReceiver<nlohmann::json>> approval_wait;
  std::vector<BeforeTextRecord> turn_diff_records;
  std::optional<nlohmann::json> approval_changes;

  // Operations published with the first message of the upsert list.
  std::vector<PatchOperation> pending_patch;
  // Whole messages for the thread, each put in place of the message with the
  // same id or added at the end.
  std::vector<nlohmann::json> upserts;
  std::optional<PendingItem> pending_item;
  std::optional<std::string> refused_settings_entry;
  std::optional<std::string> thread_error;
  // Claude Code user and assistant records embed the thread's local images afterwards.
  bool load_thread_images = false;
};

// Whether a dialect translator's message still goes on to the common tail.
using GoesOn = bool;

// The message's params member `name`, moved out of the message when the
// translation owns it, so that a long text is not copied; the text of one
// that the caller found to be a string.
nlohmann::json take_params_member(TranslationContext& context, const char* name);
std::string take_params_text(TranslationContext& context, const char* name);

// Runs the translation of the session's dialect, then the common tail. A
// failure carries one sentence naming the agent and the defect; what was
// published before it stays.
Result<void> translate_agent_message(TranslationContext& context);

}  // namespace tidewharf
