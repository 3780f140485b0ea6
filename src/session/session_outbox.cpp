/*
 * Keeps a session's texts in order for each browser while some of them are still being written. A
 * text is sent at once when `entries_` is empty; otherwise it waits there, and one in writing
 * holds its place with a null text until fill or drop. send_ready then sends from the front and
 * stops at the first entry that is not ready. Connections in `awaiting_` are left out of new
 * patches, since the document they get in their turn will contain them, and their replies are held
 * until the wait ends.
 */
#include "session/session_outbox.hpp"

#include <algorithm>

namespace tidewharf {
namespace {

enum class Kind { patch, reply, document };

void send_to(const std::vector<ClientConnection>& recipients, const SharedText& text, Kind kind) {
  for (const ClientConnection& recipient : recipients) {
    // A closed connection stays listed until it unsubscribes; it is skipped.
    if (recipient.is_closed()) continue;
    switch (kind) {
      case Kind::patch:
        recipient.send(text);
        break;
      case Kind::reply:
        recipient.send_requested(text);
        break;
      case Kind::document:
        recipient.send_document(text);
        break;
    }
  }
}

}  // namespace

std::vector<ClientConnection> SessionOutbox::present(const std::vector<ClientConnection>& recipients) const {
  if (awaiting_.empty()) return recipients;
  std::vector<ClientConnection> present;
  for (const ClientConnection& recipient : recipients) {
    if (!awaits_document(recipient)) present.push_back(recipient);
  }
  return present;
}

void SessionOutbox::deliver(SharedText text, const std::vector<ClientConnection>& recipients) {
  if (entries_.empty()) {
    if (awaiting_.empty()) return send_to(recipients, text, Kind::patch);
    return send_to(present(recipients), text, Kind::patch);
  }
  // The recipients are fixed now: a connection that subscribes later gets this change within its
  // document. If entry 7 is still in writing, this text waits as entry 8 although it is ready.
  entries_.push_back(Entry{++next_ticket_, std::move(text), present(recipients)});
}

void SessionOutbox::deliver_reply(SharedText text, const ClientConnection& recipient) {
  // A connection that waits for its document gets its replies held even when `entries_` is empty,
  // or they would overtake that document.
  for (Awaiting& awaiting : awaiting_) {
    if (awaiting.connection == recipient) {
      awaiting.replies.push_back(std::move(text));
      awaiting.requests.push_back(recipient.begin_request());
      return;
    }
  }
  if (entries_.empty()) return send_to({recipient}, text, Kind::reply);
  entries_.push_back(Entry{++next_ticket_, std::move(text), {recipient}, /*document=*/false, /*reply=*/true,
                           /*dropped=*/false, recipient.begin_request()});
}

// The returned ticket has to reach fill or drop, for until then all entries behind it wait.
std::uint64_t SessionOutbox::reserve(const std::vector<ClientConnection>& recipients) {
  entries_.push_back(Entry{++next_ticket_, nullptr, present(recipients)});
  return next_ticket_;
}

SessionOutbox::Entry* SessionOutbox::document_in_writing() {
  // Replies that came after the document hold no patch: it is still the newest.
  auto last = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& entry) { return !entry.reply; });
  // Only the newest entry that is not a reply will do. With document 4 and reply 5 the document
  // can be joined; with document 4 and patch 5 it cannot, because the recipients of patch 5 are
  // already fixed and a newcomer would miss it.
  if (last == entries_.rend() || last->text || last->dropped || !last->document) return nullptr;
  return &*last;
}

bool SessionOutbox::join_whole_document(const ClientConnection& connection, DocumentTurn& turn) {
  Entry* document = document_in_writing();
  if (document == nullptr) return false;
  if (std::find(document->recipients.begin(), document->recipients.end(), connection) == document->recipients.end()) {
    document->recipients.push_back(connection);
  }
  // The last use of `document`: moving the replies erases from and appends to `entries_`, which
  // can invalidate the pointer.
  document->turns.push_back(std::move(turn));
  move_replies_to_back(connection);
  return true;
}

bool SessionOutbox::rejoin_whole_document(const ClientConnection& connection) {
  Entry* document = document_in_writing();
  if (document == nullptr ||
      std::find(document->recipients.begin(), document->recipients.end(), connection) == document->recipients.end()) {
    return false;
  }
  move_replies_to_back(connection);
  return true;
}

std::vector<SessionOutbox::Entry> SessionOutbox::take_replies(const ClientConnection& connection) {
  std::vector<Entry> replies;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // A reply entry has exactly one recipient, and forget leaves it in place, so front() is there
    // to read.
    if (entry->reply && entry->recipients.front() == connection) {
      replies.push_back(std::move(*entry));
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
  return replies;
}

void SessionOutbox::move_replies_to_back(const ClientConnection& connection) {
  // All are taken out before the first is put back, and they keep their order and tickets. Reply 3
  // before document 4 becomes 4, 3, which is why find compares tickets instead of counting on
  // their order.
  for (Entry& reply : take_replies(connection)) entries_.push_back(std::move(reply));
}

SessionOutbox::Entry* SessionOutbox::find(std::uint64_t ticket) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.ticket == ticket; });
  return found == entries_.end() ? nullptr : &*found;
}

void SessionOutbox::fill(std::uint64_t ticket, SharedText text) {
  // Filling entry 8 while 7 is in writing sends nothing; filling 7 then sends both. A ticket no
  // longer listed is ignored.
  if (Entry* entry = find(ticket)) entry->text = std::move(text);
  send_ready();
}

void SessionOutbox::drop(std::uint64_t ticket) {
  if (Entry* entry = find(ticket)) {
    // Marked rather than erased, so that send_ready passes over it and the texts behind it go on.
    // Its recipients are abandoned because later patches would build on a change they never got.
    entry->dropped = true;
    for (const ClientConnection& recipient : entry->recipients) {
      recipient.abandon("WebSocket closed: a patch of its session could not be written.");
    }
  }
  send_ready();
}

void SessionOutbox::forget(const ClientConnection& connection) {
  for (Entry& entry : entries_) {
    // Replies stay, since they answer what the connection asked itself. A patch left with no
    // recipients keeps its entry, as its ticket is still to be filled.
    if (!entry.reply) std::erase(entry.recipients, connection);
  }
  // The wait is ended first, so deliver_reply sends or queues these replies instead of holding
  // them again.
  if (auto replies = end_await(connection)) {
    for (SharedText& reply : *replies) deliver_reply(std::move(reply), connection);
  }
}

std::uint64_t SessionOutbox::reserve_document(const ClientConnection& connection, DocumentTurn turn) {
  entries_.push_back(Entry{++next_ticket_, nullptr, {connection}, /*document=*/true});
  entries_.back().turns.push_back(std::move(turn));
  move_replies_to_back(connection);
  // Still this document's ticket, because replies moved behind it draw no new ones.
  return next_ticket_;
}

bool SessionOutbox::await_document(const ClientConnection& connection) {
  if (awaits_document(connection)) return false;
  Awaiting awaiting{connection, {}, {}};
  // Its replies waiting here may follow patches it is not sent: it left the
  // session after asking, or asked without following it. Only the document
  // it waits for is sure to hold them.
  for (Entry& reply : take_replies(connection)) {
    awaiting.replies.push_back(std::move(reply.text));
    if (reply.waiting) awaiting.requests.push_back(std::move(*reply.waiting));
  }
  awaiting_.push_back(std::move(awaiting));
  return true;
}

bool SessionOutbox::awaits_document(const ClientConnection& connection) const {
  return std::any_of(awaiting_.begin(), awaiting_.end(),
                     [&](const Awaiting& awaiting) { return awaiting.connection == connection; });
}

std::optional<std::vector<SharedText>> SessionOutbox::end_await(const ClientConnection& connection) {
  auto found = std::find_if(awaiting_.begin(), awaiting_.end(),
                            [&](const Awaiting& awaiting) { return awaiting.connection == connection; });
  // No value means that the connection was not waiting; an empty list means that it waited without
  // replies.
  if (found == awaiting_.end()) return std::nullopt;
  std::vector<SharedText> replies = std::move(found->replies);
  awaiting_.erase(found);
  return replies;
}

// Each forget removes the front wait, which ends the loop. The connection is copied because forget
// would otherwise hold a reference into the element it erases.
void SessionOutbox::end_all_awaits() {
  while (!awaiting_.empty()) forget(ClientConnection(awaiting_.front().connection));
}

void SessionOutbox::send_ready() {
  while (!entries_.empty() && (entries_.front().text || entries_.front().dropped)) {
    // Moved out before the send, so the turns kept in the entry last until its text has been
    // handed over.
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    if (entry.text) {
      send_to(entry.recipients, entry.text, entry.document ? Kind::document : entry.reply ? Kind::reply : Kind::patch);
    }
  }
  if (entries_.empty()) emptied_.notify_all();
}

// Tests again after each wake, because new entries may have been queued before the waiting task
// resumes.
Task<void> SessionOutbox::sent() {
  while (!entries_.empty()) co_await emptied_.wait();
}

}  // namespace tidewharf
