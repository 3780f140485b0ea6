/*
 * Ties the life of a session to the connections watching it. A subscribe joins the session in the
 * table, waits out a close that is under way, or opens the session anew; the last unsubscribe sets
 * a deadline, and a background task starts the close once it passes. The deadline is the state
 * both sides share: unsubscribe sets it, subscribe_session clears it, and close_idle_session reads
 * it again at each wake.
 */
#include "app/subscriptions.hpp"

#include <algorithm>

#include "app/agent_starts.hpp"
#include "app/deleting_sessions.hpp"
#include "app/request_task.hpp"
#include "app/send_reply.hpp"
#include "agent/session_id.hpp"
#include "app/session_table.hpp"
#include "runtime/limits.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session_life/relaunch.hpp"

namespace tidewharf {

using Clock = std::chrono::steady_clock;

namespace {

const json kSubscribed = {{"success", true}};

// Takes its arguments by value, because the caller has returned long before the wait ends. The
// whole subscribe then runs again from its first check, since the connection may have closed, or a
// shutdown or a deletion begun, in the meantime.
Task<void> subscribe_after_close(ClientConnection connection, RequestId request_id, std::string session_id,
                                 bool unprompted, SharedFuture<Done> closing) {
  co_await closing.wait();
  subscribe_session(connection, request_id, std::move(session_id), unprompted);
}

// The one task that waits for a session's idle deadline. Each time the last
// browser leaves, the deadline moves on, and a browser that comes back clears
// it; the task follows it until it passes or is cleared, so that browsers
// coming and going leave no task behind them.
Task<void> close_idle_session(std::weak_ptr<Session> weak, Agent agent, std::string conversation_id) {
  for (;;) {
    std::shared_ptr<Session> session = weak.lock();
    if (!session) co_return;
    const std::optional<Clock::time_point> deadline = idle_deadline(*session);
    if (!deadline || is_being_deleted(agent, conversation_id)) {
      end_idle_watch(*session);
      co_return;
    }
    // With a delay of 60 s, a last browser leaving at 0 s sets the deadline to 60; if one returns
    // at 30 and leaves at 50, it becomes 110. The task wakes at 60, sees 110 still ahead and
    // sleeps again.
    if (Clock::now() < *deadline) {
      session.reset();  // the table keeps it while it waits
      co_await sleep_until(*deadline);
      continue;
    }
    end_idle_watch(*session);
    auto closing = start_closing_session(session, *deadline);
    session.reset();  // the closing future holds it from here
    if (closing) co_await closing->wait();
    co_return;
  }
}

bool subscribes(const Session& session, const ClientConnection& connection) {
  return std::find(session.subscribers.begin(), session.subscribers.end(), connection) != session.subscribers.end();
}

}  // namespace

void subscribe_session(const ClientConnection& connection, const RequestId& request_id, std::string session_id,
                       bool unprompted) {
  auto parsed = parse_session_id(session_id);
  if (!parsed) return send_reply(connection, request_id, RpcError{-32602, parsed.error().display()});
  // The lookups below use the id as the parser gives it back, not as the browser wrote it.
  session_id = parsed->session_id();
  if (connection.is_closed()) return;
  if (shutdown_watch().borrow()) return send_reply(connection, request_id, RpcError{-32000, "The server is shutting down."});
  if (is_being_deleted(parsed->agent, parsed->conversation_id)) {
    return send_reply(connection, request_id, RpcError{-32000, "The session is being deleted."});
  }
  if (auto closing = find_closing_future(session_id)) {
    spawn_request_task(connection, subscribe_after_close(connection, request_id, std::move(session_id), unprompted,
                                                         std::move(*closing)));
    return;
  }
  if (auto found = find_session(session_id)) {
    clear_idle_deadline(**found);
    send_reply(connection, request_id, kSubscribed);
    add_subscriber(**found, connection);
    return;
  }
  // Asked for before opening, so that a refusal comes while there is no new session to undo.
  auto place = reserve_session_place();
  if (!place) return send_reply(connection, request_id, RpcError{-32000, place.error().display()});
  auto opened = open_session(parsed->agent, parsed->conversation_id,
                             started_in_turn_of(connection, StartAsked::Reopening), unprompted);
  if (!opened) return send_reply(connection, request_id, RpcError{-32000, opened.error().display()});
  send_reply(connection, request_id, kSubscribed);
  add_subscriber(**opened, connection);
  // Comes last because it moves the session pointer away, which the lines above still need.
  insert_session(std::move(*opened));
}

void unsubscribe(const ClientConnection& connection, std::string_view session_id) {
  auto found = find_session(session_id);
  if (!found) return;
  std::shared_ptr<Session> session = std::move(*found);
  // Without this check, a connection that never subscribed could push back the deadline of a
  // session already waiting to be closed.
  if (!subscribes(*session, connection)) return;
  remove_subscriber(*session, connection);
  if (!session->subscribers.empty()) return;
  if (is_being_deleted(session->agent, session->conversation_id)) return;
  set_idle_deadline(*session, Clock::now() + limit_time("idle_close_delay"));
  // When watch_idle returns false no second task is started: the one already waiting picks up the
  // new deadline when it wakes.
  if (watch_idle(*session)) spawn_task(close_idle_session(session, session->agent, session->conversation_id));
}

std::vector<std::string> subscribed_session_id(const ClientConnection& connection) {
  std::vector<std::string> ids;
  for (const SessionEntry& entry : session_table()) {
    if (subscribes(*entry.session, connection)) ids.push_back(session_id(*entry.session));
  }
  return ids;
}

void unsubscribe_all(ClientConnection connection) {
  // Most connections that end hold no subscription: they are not looked for
  // in every open session.
  if (!connection.holds_subscription()) return;
  // The ids are gathered first, so the walk over the table has ended before any session is
  // changed.
  for (const std::string& id : subscribed_session_id(connection)) unsubscribe(connection, id);
}

}  // namespace tidewharf
