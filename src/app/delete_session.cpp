#include "app/delete_session.hpp"

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/delete_conversation.hpp"
#include "agent/session_id.hpp"
#include "app/connection_list.hpp"
#include "app/agent_starts.hpp"
#include "app/deleting_sessions.hpp"
#include "app/request_task.hpp"
#include "app/session_table.hpp"
#include "app/shared_listing.hpp"
#include "json_process/json_rpc_notification.hpp"
#include "runtime/shutdown_watch.hpp"
#include "session/agent_failure.hpp"
#include "session/close_session.hpp"

namespace tidewharf {
namespace {

using namespace asio::experimental::awaitable_operators;

using json = nlohmann::json;

std::string delete_failed_text(std::string_view session_id, std::string_view error) {
  return json_rpc_notification_text("session.delete_failed", json{{"error", error}, {"session_id", session_id}});
}

void broadcast(std::string text) { broadcast_notification(std::make_shared<const std::string>(std::move(text))); }

}  // namespace

void delete_session(const ClientConnection& connection, std::string_view session_id) {
  auto parsed = parse_session_id(session_id);
  if (!parsed) return connection.send(delete_failed_text(session_id, parsed.error().display()));
  // Every browser hears of the conversation by the id that the listing and
  // its session use, whichever spelling this request gave.
  std::string id = parsed->session_id();
  std::string deleting = deleting_notification_text(id);
  if (is_being_deleted(parsed->agent, parsed->conversation_id)) return connection.send(std::move(deleting));
  if (connection.load().requests_at_bound()) {
    return connection.send(delete_failed_text(id, requests_waiting_refusal()));
  }

  mark_deleting(parsed->agent, parsed->conversation_id);
  broadcast(std::move(deleting));
  auto closing = find_closing_future(id);
  spawn_request_task(connection, delete_session_task(std::move(id), parsed->agent,
                                                     std::move(parsed->conversation_id), std::move(closing),
                                                     connection));
}

Task<void> delete_session_task(std::string session_id, Agent agent, std::string conversation_id,
                               std::optional<SharedFuture<Done>> closing, ClientConnection requester) {
  if (closing) co_await closing->wait();

  // The agent process ends before its saved conversation is removed.
  std::shared_ptr<Session> session;
  if (auto found = find_session(session_id)) {
    session = std::move(*found);
    auto closed = close_session(*session);
    co_await closed.wait();
  }

  std::optional<std::string> failure;
  {
    // Held until the agent that deletes has ended. Shutdown does not wait
    // for a turn: the deletion then fails at once.
    ShortLivedAgentTurn turn;
    if (deletion_starts_agent(agent)) {
      ShutdownReceiver shutdown = shutdown_receiver();
      auto waited = co_await (short_lived_agent_turn(requester) || until_shutdown(shutdown));
      if (waited.index() == 0) turn = std::move(std::get<0>(waited));
    }
    failure = co_await delete_conversation(agent, conversation_id);
  }
  SharedListing::start_afresh(agent);

  if (session) {
    // A watched session shows why its conversation is still there; it stays
    // in the table, its agent closed.
    if (failure && !session->subscribers.empty() && !shutdown_watch().borrow()) {
      set_session_error(*session, *failure);
    } else {
      remove_session_entries(*session);
    }
  }
  unmark_deleting(agent, conversation_id);
  if (failure) {
    broadcast(delete_failed_text(session_id, *failure));
  } else {
    broadcast(json_rpc_notification_text("session.deleted", json{{"session_id", session_id}}));
  }
}

}  // namespace tidewharf
