#include "session/publish_patch.hpp"

#include "json_patch/apply_patch.hpp"
#include "runtime/json_text.hpp"
#include "session/session_document.hpp"

namespace tidewharf {
namespace {

// The notification is written by hand around the patch, which is written
// straight into it, so that its cost follows the patch, never the document.
// The keys are in sorted order: jsonrpc, method, params{patch, session_id}.
constexpr std::string_view kNotificationStart = R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":)";

void end_notification(std::string& text, std::string_view session_id) {
  text += R"(,"session_id":)";
  append_json_string(text, session_id);
  text += "}}";
}

}  // namespace

std::string patch_notification_text(std::string_view session_id, std::span<const PatchOperation> operations) {
  std::string text(kNotificationStart);
  serialize_patch_to(text, operations);
  end_notification(text, session_id);
  return text;
}

std::string ended_notification_text(std::string_view session_id) {
  std::string text(kNotificationStart);
  text += "null";
  end_notification(text, session_id);
  return text;
}

void send_to_subscribers(const Session& session, const SharedText& text) {
  for (const ClientConnection& subscriber : session.subscribers) {
    // A closed connection stays listed until it unsubscribes; it is skipped.
    if (!subscriber.is_closed()) subscriber.send(text);
  }
}

Result<void> publish_patch(Session& session, std::vector<PatchOperation> operations) {
  // Written before it is applied, so that its values then move into the
  // document: a long text the agent sent is held once less.
  auto text = std::make_shared<const std::string>(patch_notification_text(session_id(session), operations));
  if (auto applied = apply_patch_moving_values(session.document, operations); !applied) return applied;
  send_to_subscribers(session, text);
  return {};
}

void add_subscriber(Session& session, const ClientConnection& connection) {
  bool known = false;
  for (const ClientConnection& subscriber : session.subscribers) known = known || subscriber == connection;
  if (!known) session.subscribers.push_back(connection);
  const PatchOperation whole[] = {replace_op("", session.document)};
  connection.send_requested(patch_notification_text(session_id(session), whole));
}

}  // namespace tidewharf
