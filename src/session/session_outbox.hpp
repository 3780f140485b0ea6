#pragma once
// SessionOutbox: a session's texts on their way to its subscribers, in the
// order in which the session published them. The text of a large patch is
// written on the blocking pool; until it is ready, the texts published after
// it wait behind it, so that every subscriber applies the session's patches
// in the order the document took them.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "runtime/notifier.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

class SessionOutbox {
 public:
  // Sends the patch `text` to each of `recipients` that is still open: now
  // when nothing waits, otherwise once everything before it has gone.
  void deliver(SharedText text, const std::vector<ClientConnection>& recipients);
  // The same for the reply to one of the browser's requests, which goes out
  // as a text it asked for (see ClientConnection::send_requested) and which
  // no whole document stands in for. A reply that waits counts as a request
  // waiting on its connection.
  void deliver_reply(SharedText text, const ClientConnection& recipient);

  // Keeps a place, in order, for a patch still being written; fill() or
  // drop() it later with the returned ticket.
  std::uint64_t reserve(const std::vector<ClientConnection>& recipients);
  // Adds `connection` to the recipients of the whole document still being
  // written when no patch has been put in behind it, so that a burst of
  // subscribers shares one copy of the document and one text of it; the
  // connection's waiting replies go after that document, and its turn (taken
  // from `turn`) is given back once the document is queued. False, the turn
  // left as it was, when there is no such document.
  bool join_whole_document(const ClientConnection& connection, DocumentTurn& turn);
  // The connection subscribes again while that document is still being
  // written for it: the document serves this subscription too, and the
  // connection's waiting replies go after it. False when there is no such
  // document, or it is not this connection's.
  bool rejoin_whole_document(const ClientConnection& connection);
  void fill(std::uint64_t ticket, SharedText text);
  // The text could not be written: its recipients would miss a patch, so
  // their connections are closed (a browser that comes back fetches whole
  // documents), and what waited behind it goes on.
  void drop(std::uint64_t ticket);

  // The connection is sent none of the patches and documents that wait now:
  // it left the session, or it was just sent the whole document, which holds
  // all of them. Its replies still go, also those that waited for a document
  // it no longer waits for.
  void forget(const ClientConnection& connection);
  // Reserves the whole document of a connection that subscribes (again),
  // after forget(): its replies that wait go after the new document, which
  // holds the patches they follow. The connection's turn is given back once
  // the document is queued. Returns the document's ticket, as reserve() does.
  std::uint64_t reserve_document(const ClientConnection& connection, DocumentTurn turn);

  // The connection waits for its turn to be sent the whole document
  // (ClientConnection::when_document_turn): meanwhile it is sent none of the
  // session's patches, which the document will hold, and its replies wait to
  // follow the document, those that already waited here too. False when it
  // waits already.
  bool await_document(const ClientConnection& connection);
  bool awaits_document(const ClientConnection& connection) const;
  // The connection's turn has come: it no longer waits, and its replies that
  // waited are handed back, to be delivered after its document. None when it
  // was not waiting (it left the session meanwhile).
  std::optional<std::vector<SharedText>> end_await(const ClientConnection& connection);
  // Ends every wait, delivering the replies that waited: the session ends.
  void end_all_awaits();

  // Waits until every text put in so far has gone to its recipients.
  // Cancellable.
  Task<void> sent();

 private:
  struct Entry {
    std::uint64_t ticket = 0;
    SharedText text;  // null while it is being written
    std::vector<ClientConnection> recipients;
    bool document = false;
    bool reply = false;
    bool dropped = false;
    std::optional<RequestTicket> waiting = std::nullopt;  // a reply's request, while it waits
    std::vector<DocumentTurn> turns = {};                 // a document's recipients', until it is queued
  };
  // A connection waiting for its turn to be sent the whole document.
  struct Awaiting {
    ClientConnection connection;
    std::vector<SharedText> replies;
    std::vector<RequestTicket> requests;  // the replies' requests, counted as waiting
  };
  Entry* find(std::uint64_t ticket);
  // The whole document still being written with nothing published behind
  // it; null when there is none.
  Entry* document_in_writing();
  // The recipients that do not wait for a whole document.
  std::vector<ClientConnection> present(const std::vector<ClientConnection>& recipients) const;
  // Takes the connection's replies that wait out of the order, in their
  // order.
  std::vector<Entry> take_replies(const ClientConnection& connection);
  // The connection's replies that wait go after everything else that waits,
  // in their order: behind the document that holds the patches they follow.
  void move_replies_to_back(const ClientConnection& connection);
  // Sends every entry at the front that is ready.
  void send_ready();

  std::deque<Entry> entries_;
  std::vector<Awaiting> awaiting_;
  std::uint64_t next_ticket_ = 0;
  Notifier emptied_;
};

}  // namespace tidewharf
