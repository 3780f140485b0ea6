#include "session/publish_patch.hpp"

#include <algorithm>

#include "json_patch/apply_patch.hpp"
#include "runtime/json_text.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/run_blocking.hpp"
#include "session/queue_entry.hpp"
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

// Whether the operations' text together would be long: many values, each
// short, make a long text as surely as one does.
bool is_large(std::span<const PatchOperation> operations) {
  std::size_t left = limit_bytes("long_text_bytes");
  for (const PatchOperation& operation : operations) {
    left -= std::min(left, operation.path.size());
    if (left == 0) return true;
    left -= json_text_weight(operation.value, left);
    if (left == 0) return true;
  }
  return false;
}

// Owns the operations, which the document no longer shares: the job reads
// them while the server's thread goes on changing the document.
Task<void> write_patch_text(std::shared_ptr<SessionOutbox> outbox, std::uint64_t ticket, std::string session_id,
                            std::vector<PatchOperation> operations, WorkOwner owner) {
  auto write = [session_id = std::move(session_id), operations = std::move(operations)] {
    return std::make_shared<const std::string>(patch_notification_text(session_id, operations));
  };
  auto text = co_await run_blocking(std::move(write), std::move(owner));
  if (!text) {
    log::error(log::Target::Session, "A patch could not be written.", {{"error", text.error().display()}});
    co_return outbox->drop(ticket);
  }
  outbox->fill(ticket, std::move(*text));
}

// Whether the operations may change what the queue weighs.
bool touches_queue(std::span<const PatchOperation> operations) {
  return std::any_of(operations.begin(), operations.end(), [](const PatchOperation& operation) {
    return operation.path.empty() || operation.path.starts_with("/queue");
  });
}

void weigh_queue(Session& session, std::span<const PatchOperation> operations) {
  if (touches_queue(operations)) session.queue_weight.set(queued_bytes(session));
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
  session.outbox->deliver(text, session.subscribers);
}

Result<void> publish_patch(Session& session, std::vector<PatchOperation> operations) {
  if (is_large(operations)) {
    // Applied now, so that the document is current for whatever comes next,
    // from copies of the values: the job writes the text from the
    // operations themselves, and the texts published meanwhile wait for it.
    if (auto applied = apply_patch(session.document, operations); !applied) return applied;
    weigh_queue(session, operations);
    const std::uint64_t ticket = session.outbox->reserve(session.subscribers);
    spawn_task(write_patch_text(session.outbox, ticket, session_id(session), std::move(operations), session.work_owner));
    return {};
  }
  // Written before it is applied, so that its values then move into the
  // document.
  auto text = std::make_shared<const std::string>(patch_notification_text(session_id(session), operations));
  if (auto applied = apply_patch_moving_values(session.document, operations); !applied) return applied;
  weigh_queue(session, operations);
  send_to_subscribers(session, text);
  return {};
}

namespace {

// Sends `connection` the whole document in its turn: the document holds every
// patch still waiting, so those go to it no more, and the replies that waited
// for the document follow it.
void send_whole_document(Session& session, const ClientConnection& connection, DocumentTurn turn,
                         std::vector<SharedText> replies) {
  SessionOutbox& outbox = *session.outbox;
  outbox.forget(connection);
  // A large document still being written for the subscribers before, with
  // nothing published since, is this one's too: a burst of subscriptions
  // costs one copy and one text.
  if (!outbox.join_whole_document(connection, turn)) {
    std::vector<PatchOperation> whole{replace_op("", session.document)};
    if (!is_large(whole)) {
      connection.send_document(patch_notification_text(session_id(session), whole));
    } else {
      // A large document is written from its copy on the blocking pool; the
      // patches published meanwhile, and the replies waiting for the patches
      // it holds, reach this browser after it.
      const std::uint64_t ticket = outbox.reserve_document(connection, std::move(turn));
      spawn_task(write_patch_text(session.outbox, ticket, session_id(session), std::move(whole), session.work_owner));
    }
  }
  for (SharedText& reply : replies) outbox.deliver_reply(std::move(reply), connection);
}

}  // namespace

void add_subscriber(Session& session, const ClientConnection& connection) {
  bool known = false;
  for (const ClientConnection& subscriber : session.subscribers) known = known || subscriber == connection;
  if (!known) {
    session.subscribers.push_back(connection);
    connection.subscription_added();
  }
  // The document it waits for, or the one still being written for it, holds
  // everything published until it is made.
  if (session.outbox->awaits_document(connection) || session.outbox->rejoin_whole_document(connection)) return;
  if (auto turn = connection.document_turn()) return send_whole_document(session, connection, std::move(*turn), {});
  // The browser has not taken what it was sent yet: the document is made once
  // it has, from the document as it is then.
  if (connection.is_closed() || session.self_handle.expired()) return;
  session.outbox->await_document(connection);
  connection.when_document_turn([weak = session.self_handle](const ClientConnection& to, DocumentTurn turn) {
    std::shared_ptr<Session> session = weak.lock();
    if (!session) return;
    if (auto replies = session->outbox->end_await(to)) {
      send_whole_document(*session, to, std::move(turn), std::move(*replies));
    }
  });
}

void remove_subscriber(Session& session, const ClientConnection& connection) {
  if (std::erase(session.subscribers, connection) > 0) connection.subscription_removed();
  session.outbox->forget(connection);
}

}  // namespace tidewharf
