#pragma once
// SessionTable: the sessions the server has open, in the order they were
// opened. Every browser method that addresses a session finds it here by its
// session id; subscription, creation, deletion and shutdown add, mark and
// remove entries.
//
// The table lives on the runtime's one thread. Every function below uses it
// for its own duration only; nothing keeps a reference to an entry across a
// wait. Entries are indexed by their session id: every browser method looks
// its session up, and a lookup must not cost what all open sessions cost.
// How many sessions may be open at once is the limit "sessions".

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/counted_places.hpp"
#include "runtime/result.hpp"
#include "runtime/shared_future.hpp"
#include "session/session.hpp"

namespace tidewharf {

namespace entry_state {
struct Open {};
// Being closed. The future finishes the close and removes the entry; any
// number of holders may wait for copies of it.
struct Closing {
  SharedFuture<Done> closed;
};
}  // namespace entry_state

using SessionEntryState = std::variant<entry_state::Open, entry_state::Closing>;

struct SessionEntry {
  SessionEntryState state = entry_state::Open{};
  // Set when the last subscriber left: the moment the idle close may close
  // the session. Cleared by a new subscription and when closing begins.
  std::optional<std::chrono::steady_clock::time_point> idle_deadline;
  std::shared_ptr<Session> session;  // the entry keeps the session alive
  // Whether a task waits for the idle deadline: one for the session, however
  // often browsers leave it and come back.
  bool idle_watched = false;
};

class SessionTable {
 public:
  using Entries = std::list<SessionEntry>;

  // The entries in the order they were added.
  Entries::iterator begin() noexcept { return entries_.begin(); }
  Entries::iterator end() noexcept { return entries_.end(); }
  Entries::const_iterator begin() const noexcept { return entries_.begin(); }
  Entries::const_iterator end() const noexcept { return entries_.end(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }

  // The entries whose session has this id, in the order they were added
  // (one, in practice); none when there is no such entry. Valid until the
  // table changes.
  std::span<const Entries::iterator> with_id(std::string_view session_id) const;

  void append(SessionEntry entry);
  // Takes out every entry that holds this session (the same record).
  std::vector<SessionEntry> remove(const Session& session);
  // Takes out every entry, in order.
  std::vector<SessionEntry> take_all();
  void clear() { (void)take_all(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  Entries entries_;
  std::unordered_map<std::string, std::vector<Entries::iterator>, TextHash, std::equal_to<>> by_id_;
};

// The thread-local table. Prefer the functions below; never hold the
// reference across a wait.
SessionTable& session_table();

// A place among the sessions open at once for one about to be opened: held
// from the request on by a new session whose agent is still starting, and
// until its entry is in the table by one opened on subscription, so that a
// burst of requests cannot pass the bound while nothing is in the table yet.
using SessionPlace = CountedPlaces::Place;

// A place for one more session, or the refusal ("Too many sessions are
// open: ...") when the entries of the table and the places held already make
// the limit "sessions".
Result<SessionPlace> reserve_session_place();

// The open session with this id, in whichever spelling of its conversation
// id. Fails with the id's parse failure, or with "The session is not open."
// (a closing session is not open).
Result<std::shared_ptr<Session>> find_session(std::string_view session_id);

// The closing future of the session with this id while it is being closed;
// none when it is open, not in the table, or the id does not parse.
std::optional<SharedFuture<Done>> find_closing_future(std::string_view session_id);

// Whether an entry, open or closing, holds a session of the same agent and
// conversation as `session`: a second one would share its id and never be
// found.
bool holds_conversation_of(const Session& session);

// Appends an open entry without deadline. Called only for a session that
// `find_session` did not find.
void insert_session(std::shared_ptr<Session> session);

// Set or clear the idle deadline of the session's entry. Called only for a
// session just found in the table.
void set_idle_deadline(const Session& session, std::chrono::steady_clock::time_point deadline);
void clear_idle_deadline(const Session& session);
// The idle deadline of the session's entry; none when it has none or the
// session has no entry.
std::optional<std::chrono::steady_clock::time_point> idle_deadline(const Session& session);

// Marks the session's entry as watched by a task that waits for its idle
// deadline: false when one already waits (or the session has no entry).
// The task calls `end_idle_watch` when it stops waiting.
bool watch_idle(const Session& session);
void end_idle_watch(const Session& session);

// Removes every entry of this session (the same record, not an equal one)
// and releases their handles.
void remove_session_entries(const Session& session);

// Empties the table for shutdown and hands over every entry, in order.
std::vector<SessionEntry> take_session_entries();

// Begins closing an idle session: only when its entry is open and still
// holds exactly `deadline` (a later subscription or unsubscription replaced
// it otherwise) and no browser subscribes. The entry turns closing; the
// returned future completes once the session is closed and its entry gone.
std::optional<SharedFuture<Done>> start_closing_session(const std::shared_ptr<Session>& session,
                                                        std::chrono::steady_clock::time_point deadline);

}  // namespace tidewharf
