#include "session/session_outbox.hpp"

#include <algorithm>

namespace tidewharf {
namespace {

void send_to(const std::vector<ClientConnection>& recipients, const SharedText& text, bool requested) {
  for (const ClientConnection& recipient : recipients) {
    // A closed connection stays listed until it unsubscribes; it is skipped.
    if (recipient.is_closed()) continue;
    if (requested) {
      recipient.send_requested(text);
    } else {
      recipient.send(text);
    }
  }
}

}  // namespace

void SessionOutbox::deliver(SharedText text, const std::vector<ClientConnection>& recipients) {
  if (entries_.empty()) return send_to(recipients, text, /*requested=*/false);
  entries_.push_back(Entry{++next_ticket_, std::move(text), recipients});
}

void SessionOutbox::deliver_reply(SharedText text, const ClientConnection& recipient) {
  if (entries_.empty()) return send_to({recipient}, text, /*requested=*/true);
  entries_.push_back(Entry{++next_ticket_, std::move(text), {recipient}, /*requested=*/true, /*reply=*/true,
                            /*dropped=*/false, recipient.begin_request()});
}

std::uint64_t SessionOutbox::reserve(const std::vector<ClientConnection>& recipients, bool requested) {
  entries_.push_back(Entry{++next_ticket_, nullptr, recipients, requested});
  return next_ticket_;
}

bool SessionOutbox::join_whole_document(const ClientConnection& connection) {
  // Replies that came after the document hold no patch: it is still the newest.
  auto last = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& entry) { return !entry.reply; });
  if (last == entries_.rend()) return false;
  // A requested entry that is not a reply is a whole document.
  if (last->text || last->dropped || !last->requested) return false;
  if (std::find(last->recipients.begin(), last->recipients.end(), connection) == last->recipients.end()) {
    last->recipients.push_back(connection);
  }
  move_replies_to_back(connection);
  return true;
}

void SessionOutbox::move_replies_to_back(const ClientConnection& connection) {
  std::vector<Entry> replies;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (entry->reply && entry->recipients.front() == connection) {
      replies.push_back(std::move(*entry));
      entry = entries_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (Entry& reply : replies) entries_.push_back(std::move(reply));
}

SessionOutbox::Entry* SessionOutbox::find(std::uint64_t ticket) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.ticket == ticket; });
  return found == entries_.end() ? nullptr : &*found;
}

void SessionOutbox::fill(std::uint64_t ticket, SharedText text) {
  if (Entry* entry = find(ticket)) entry->text = std::move(text);
  send_ready();
}

void SessionOutbox::drop(std::uint64_t ticket) {
  if (Entry* entry = find(ticket)) {
    entry->dropped = true;
    for (const ClientConnection& recipient : entry->recipients) {
      recipient.abandon("WebSocket closed: a patch of its session could not be written.");
    }
  }
  send_ready();
}

void SessionOutbox::forget(const ClientConnection& connection) {
  for (Entry& entry : entries_) {
    if (!entry.reply) std::erase(entry.recipients, connection);
  }
}

std::uint64_t SessionOutbox::reserve_document(const ClientConnection& connection) {
  const std::uint64_t ticket = reserve({connection}, /*requested=*/true);
  move_replies_to_back(connection);
  return ticket;
}

void SessionOutbox::send_ready() {
  while (!entries_.empty() && (entries_.front().text || entries_.front().dropped)) {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    if (entry.text) send_to(entry.recipients, entry.text, entry.requested);
  }
  if (entries_.empty()) emptied_.notify_all();
}

Task<void> SessionOutbox::sent() {
  while (!entries_.empty()) co_await emptied_.wait();
}

}  // namespace tidewharf
