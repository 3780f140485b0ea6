/*
 * Keeps the open and closing sessions of this thread in a list, with an index from session id to
 * list positions for quick lookup. Both must change together, which append, remove and take_all
 * see to. A session enters as open, may get an idle deadline, and turns closing in
 * start_closing_session; finish_closing then waits for the close and removes the entry. Places
 * reserved for sessions not yet in the table are counted apart and limited together with the
 * entries.
 */
#include "app/session_table.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "agent/session_id.hpp"
#include "runtime/limits.hpp"
#include "runtime/spawn_task.hpp"
#include "session/close_session.hpp"
#include "session/session_document.hpp"

namespace tidewharf {

std::span<const SessionTable::Entries::iterator> SessionTable::with_id(std::string_view session_id) const {
  auto entries = by_id_.find(session_id);
  if (entries == by_id_.end()) return {};
  return entries->second;
}

// The id is read before the entry is moved into the list, since the move empties its session
// handle. The index can store list iterators because they stay valid while other entries come and
// go.
void SessionTable::append(SessionEntry entry) {
  std::string id = session_id(*entry.session);
  entries_.push_back(std::move(entry));
  by_id_[std::move(id)].push_back(std::prev(entries_.end()));
}

std::vector<SessionEntry> SessionTable::remove(const Session& session) {
  std::vector<SessionEntry> removed;
  auto entries = by_id_.find(session_id(session));
  if (entries == by_id_.end()) return removed;
  // The predicate does the removal as well: it moves the entry out, erases its list node and
  // returns true so that the iterator, now invalid, leaves the index too. The moved handle in
  // `removed` keeps `session` alive meanwhile.
  std::erase_if(entries->second, [&](Entries::iterator entry) {
    if (entry->session.get() != &session) return false;
    removed.push_back(std::move(*entry));
    entries_.erase(entry);
    return true;
  });
  if (entries->second.empty()) by_id_.erase(entries);
  return removed;
}

std::vector<SessionEntry> SessionTable::take_all() {
  std::vector<SessionEntry> taken;
  taken.reserve(entries_.size());
  for (SessionEntry& entry : entries_) taken.push_back(std::move(entry));
  entries_.clear();
  // The index holds iterators into the list just emptied, so it must be cleared along with it.
  by_id_.clear();
  return taken;
}

SessionTable& session_table() {
  thread_local SessionTable table;
  return table;
}

namespace {

// Places held by sessions that are not in the table yet.
CountedPlaces& places_held() {
  thread_local CountedPlaces places;
  return places;
}

// The entry that holds this very session.
SessionEntry* entry_of(const Session& session) {
  for (SessionTable::Entries::iterator entry : session_table().with_id(session_id(session))) {
    if (entry->session.get() == &session) return &*entry;
  }
  return nullptr;
}

// The entries of the session that this id names, in whichever spelling of its
// conversation id; none for an id that does not parse.
std::span<const SessionTable::Entries::iterator> entries_named(std::string_view session_id) {
  auto parsed = parse_session_id(session_id);
  if (!parsed) return {};
  return session_table().with_id(parsed->session_id());
}

}  // namespace

Result<SessionPlace> reserve_session_place() {
  const std::size_t bound = limit_items("sessions");
  const std::size_t in_table = session_table().size();
  // What the entries leave of the bound is the most that may be held outside the table: with a
  // bound of 10 and 7 entries, 3 places. Taking the smaller value first keeps the unsigned
  // subtraction from wrapping when entries exceed the bound, so 12 entries leave 0.
  auto place = places_held().take(bound - std::min(bound, in_table));
  if (!place) {
    return Error("Too many sessions are open: at most " + std::to_string(bound) +
                 " may be open at once.");
  }
  return std::move(*place);
}

Result<std::shared_ptr<Session>> find_session(std::string_view session_id) {
  auto parsed = parse_session_id(session_id);
  if (!parsed) return std::move(parsed).error();
  for (SessionTable::Entries::iterator entry : session_table().with_id(parsed->session_id())) {
    // A closing entry is passed over, so a session on its way out cannot be handed to a new
    // request.
    if (std::holds_alternative<entry_state::Open>(entry->state)) return entry->session;
  }
  return Error("The session is not open.");
}

std::optional<SharedFuture<Done>> find_closing_future(std::string_view session_id) {
  for (SessionTable::Entries::iterator entry : entries_named(session_id)) {
    // The first entry with the id decides: if it is open, the answer is none.
    if (const auto* closing = std::get_if<entry_state::Closing>(&entry->state)) return closing->closed;
    return std::nullopt;
  }
  return std::nullopt;
}

bool holds_conversation_of(const Session& session) { return !session_table().with_id(session_id(session)).empty(); }

void insert_session(std::shared_ptr<Session> session) {
  session_table().append(SessionEntry{entry_state::Open{}, std::nullopt, std::move(session)});
}

void set_idle_deadline(const Session& session, std::chrono::steady_clock::time_point deadline) {
  if (SessionEntry* entry = entry_of(session)) entry->idle_deadline = deadline;
}

void clear_idle_deadline(const Session& session) {
  if (SessionEntry* entry = entry_of(session)) entry->idle_deadline.reset();
}

std::optional<std::chrono::steady_clock::time_point> idle_deadline(const Session& session) {
  const SessionEntry* entry = entry_of(session);
  return entry != nullptr ? entry->idle_deadline : std::nullopt;
}

// Tests and sets the mark in one call, so of several callers only the first gets true until
// end_idle_watch resets it.
bool watch_idle(const Session& session) {
  SessionEntry* entry = entry_of(session);
  if (entry == nullptr || entry->idle_watched) return false;
  entry->idle_watched = true;
  return true;
}

void end_idle_watch(const Session& session) {
  if (SessionEntry* entry = entry_of(session)) entry->idle_watched = false;
}

void remove_session_entries(const Session& session) {
  // The removed entries are released only once the table is consistent
  // again: a session whose last handle goes here ends there.
  std::vector<SessionEntry> removed = session_table().remove(session);
}

namespace {

// Holds the session until its close has finished, then removes its entry;
// releasing the handle may be the session's end (its final notice).
Task<void> finish_closing(SharedFuture<Done> closed, std::shared_ptr<Session> session, SharedPromise<Done> removed) {
  // The parameters live in the task's own frame, so the session stays alive through this wait even
  // if other handles go.
  co_await closed.wait();
  // The entry and this task's handle go before the promise is set, so whoever waited finds the id
  // free of this entry.
  remove_session_entries(*session);
  session.reset();
  removed.set(Done{});
}

}  // namespace

std::optional<SharedFuture<Done>> start_closing_session(const std::shared_ptr<Session>& session,
                                                        std::chrono::steady_clock::time_point deadline) {
  SessionEntry* entry = entry_of(*session);
  // The deadline serves as a ticket: if a browser came back and left again, the entry holds a
  // later time, and a call with the earlier one does nothing.
  if (entry == nullptr || !std::holds_alternative<entry_state::Open>(entry->state) || entry->idle_deadline != deadline ||
      !session->subscribers.empty()) {
    return std::nullopt;
  }
  SharedFuture<Done> closed = close_session(*session);
  SharedPromise<Done> removed;
  entry->idle_deadline.reset();
  // Waiters get the future of `removed`, not of `closed`, so they resume after the entry is gone.
  // The entry is updated before the task is spawned because that task erases it.
  entry->state = entry_state::Closing{removed.future()};
  spawn_task(finish_closing(std::move(closed), session, removed));
  return removed.future();
}

std::vector<SessionEntry> take_session_entries() { return session_table().take_all(); }

}  // namespace tidewharf
