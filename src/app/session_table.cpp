#include "app/session_table.hpp"

#include <algorithm>

#include "agent/session_id.hpp"
#include "runtime/spawn_task.hpp"
#include "session/close_session.hpp"

namespace tidewharf {

SessionTable& session_table() {
  thread_local SessionTable table;
  return table;
}

namespace {

// Compares the session's id ("<agent>/<conversation id>") with `id` piece by
// piece, so that a lookup forms no strings.
bool has_session_id(const Session& session, std::string_view id) {
  std::string_view agent = agent_name(session.agent);
  return id.size() == agent.size() + 1 + session.conversation_id.size() && id.starts_with(agent) &&
         id[agent.size()] == '/' && id.substr(agent.size() + 1) == session.conversation_id;
}

SessionEntry* entry_of(const Session& session) {
  auto& table = session_table();
  auto found = std::find_if(table.begin(), table.end(),
                            [&](const SessionEntry& entry) { return entry.session.get() == &session; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

Result<std::shared_ptr<Session>> find_session(std::string_view session_id) {
  auto parsed = parse_session_id(session_id);
  if (!parsed) return std::move(parsed).error();
  const std::string id = parsed->session_id();
  for (const SessionEntry& entry : session_table()) {
    if (std::holds_alternative<entry_state::Open>(entry.state) && has_session_id(*entry.session, id)) {
      return entry.session;
    }
  }
  return Error("The session is not open.");
}

std::optional<SharedFuture<Done>> find_closing_future(std::string_view session_id) {
  auto parsed = parse_session_id(session_id);
  if (!parsed) return std::nullopt;  // no session has such an id
  const std::string id = parsed->session_id();
  for (const SessionEntry& entry : session_table()) {
    if (!has_session_id(*entry.session, id)) continue;
    if (const auto* closing = std::get_if<entry_state::Closing>(&entry.state)) return closing->closed;
    return std::nullopt;
  }
  return std::nullopt;
}

bool holds_conversation_of(const Session& session) {
  const auto& table = session_table();
  return std::any_of(table.begin(), table.end(), [&](const SessionEntry& entry) {
    return entry.session->agent == session.agent && entry.session->conversation_id == session.conversation_id;
  });
}

void insert_session(std::shared_ptr<Session> session) {
  session_table().push_back(SessionEntry{entry_state::Open{}, std::nullopt, std::move(session)});
}

void set_idle_deadline(const Session& session, std::chrono::steady_clock::time_point deadline) {
  if (SessionEntry* entry = entry_of(session)) entry->idle_deadline = deadline;
}

void clear_idle_deadline(const Session& session) {
  if (SessionEntry* entry = entry_of(session)) entry->idle_deadline.reset();
}

void remove_session_entries(const Session& session) {
  auto& table = session_table();
  // Each entry is moved once, into the table that keeps it: swapped in
  // place (std::stable_partition), g++ 12 warns, wrongly, that the moved
  // state may be uninitialised. The removed entries are released only once
  // the table is consistent again: a session whose last handle goes here
  // ends there.
  SessionTable kept;
  SessionTable removed;
  kept.reserve(table.size());
  for (SessionEntry& entry : table) (entry.session.get() == &session ? removed : kept).push_back(std::move(entry));
  table = std::move(kept);
}

namespace {

// Holds the session until its close has finished, then removes its entry;
// releasing the handle may be the session's end (its final notice).
Task<void> finish_closing(SharedFuture<Done> closed, std::shared_ptr<Session> session, SharedPromise<Done> removed) {
  co_await closed.wait();
  remove_session_entries(*session);
  session.reset();
  removed.set(Done{});
}

}  // namespace

std::optional<SharedFuture<Done>> start_closing_session(const std::shared_ptr<Session>& session,
                                                        std::chrono::steady_clock::time_point deadline) {
  SessionEntry* entry = entry_of(*session);
  if (entry == nullptr || !std::holds_alternative<entry_state::Open>(entry->state) || entry->idle_deadline != deadline ||
      !session->subscribers.empty()) {
    return std::nullopt;
  }
  SharedFuture<Done> closed = close_session(*session);
  SharedPromise<Done> removed;
  entry->idle_deadline.reset();
  entry->state = entry_state::Closing{removed.future()};
  spawn_task(finish_closing(std::move(closed), session, removed));
  return removed.future();
}

SessionTable take_session_entries() {
  SessionTable taken;
  taken.swap(session_table());
  return taken;
}

}  // namespace tidewharf
