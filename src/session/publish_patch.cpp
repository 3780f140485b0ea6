#include "session/publish_patch.hpp"

#include "json_patch/apply_patch.hpp"
#include "runtime/json_text.hpp"
#include "session/session_document.hpp"

namespace tidewharf {
namespace {

// The notification is written by hand around the serialised patch so that
// its cost follows the patch, never the document. The keys are in sorted
// order: jsonrpc, method, params{patch, session_id}.
std::string notification_around(std::string_view session_id, const std::string& patch_json) {
  std::string text;
  std::string id = json_text(json(session_id));
  text.reserve(patch_json.size() + id.size() + 64);
  text += R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":)";
  text += patch_json;
  text += R"(,"session_id":)";
  text += id;
  text += "}}";
  return text;
}

}  // namespace

std::string patch_notification_text(std::string_view session_id, std::span<const PatchOperation> operations) {
  return notification_around(session_id, serialize_patch(operations));
}

std::string ended_notification_text(std::string_view session_id) {
  return notification_around(session_id, "null");
}

void send_to_subscribers(const Session& session, const SharedText& text) {
  for (const ClientConnection& subscriber : session.subscribers) {
    // A closed connection stays listed until it unsubscribes; it is skipped.
    if (!subscriber.is_closed()) subscriber.send(text);
  }
}

Result<void> publish_patch(Session& session, std::vector<PatchOperation> operations) {
  if (auto applied = apply_patch(session.document, operations); !applied) return applied;
  auto text = std::make_shared<const std::string>(patch_notification_text(session_id(session), operations));
  send_to_subscribers(session, text);
  return {};
}

void add_subscriber(Session& session, const ClientConnection& connection) {
  bool known = false;
  for (const ClientConnection& subscriber : session.subscribers) known = known || subscriber == connection;
  if (!known) session.subscribers.push_back(connection);
  const PatchOperation whole[] = {replace_op("", session.document)};
  connection.send(patch_notification_text(session_id(session), whole));
}

}  // namespace tidewharf
