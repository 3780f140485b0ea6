/*
 * Sorts one Codex message by its shape and method: an object with an id goes to the request
 * translator, and the rest go to the resolved-request, tool-update or notification handler. An
 * item that the chosen handler leaves in context.pending_item is merged into the document
 * afterwards.
 */
#include "agent_messages/translate_codex_message.hpp"

#include "agent_messages/codex_approvals.hpp"
#include "agent_messages/codex_item_upsert.hpp"
#include "agent_messages/codex_notifications.hpp"
#include "agent_messages/message_readers.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

Result<GoesOn> translate_codex_message(TranslationContext& context) {
  if (!context.message.is_object()) return true;
  const std::string method = as_text(json_member(context.message, "method")).value_or("");
  // Tested before the method names, so an object that carries an id is never read as a
  // notification.
  if (context.message.contains("id")) return translate_codex_request(context, method);

  // Work of a child thread we do not show is not ours to record.
  const nlohmann::json& params = json_member(context.message, "params");
  if (!context.is_main_thread && params.is_object() && params.contains("threadId") &&
      !has_thread(context.session, context.thread_id)) {
    return false;
  }

  Result<GoesOn> translated = true;
  if (method == "serverRequest/resolved") {
    translated = settle_resolved_codex_request(context);
  } else if (method == "item/commandExecution/outputDelta" || method == "item/fileChange/outputDelta" ||
             method == "item/fileChange/patchUpdated") {
    translated = update_codex_tool(context, method);
  } else {
    translated = translate_codex_notification(context, method);
  }
  // A failure or a false ends here, so a pending item is merged only when the handler lets the
  // message go on.
  if (!translated || !*translated) return translated;
  if (context.pending_item) {
    if (auto merged = upsert_codex_item(context); !merged) return std::move(merged).error();
  }
  return true;
}

}  // namespace tidewharf
