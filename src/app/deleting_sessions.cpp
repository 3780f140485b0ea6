/*
 * Keeps a per-thread list of agent and conversation id pairs, searched from the front. A deletion
 * lies between mark_deleting and unmark_deleting; during that time is_being_deleted finds it and
 * announce_deletions reports it to the connection it is given.
 */
#include "app/deleting_sessions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/session_id.hpp"
#include "json_process/json_rpc_notification.hpp"

namespace tidewharf {

std::vector<DeletingSession>& deleting_sessions() {
  thread_local std::vector<DeletingSession> sessions;
  return sessions;
}

namespace {

// The predicate keeps only a view of the id, so it must be used while the caller's text is alive.
auto names(Agent agent, std::string_view conversation_id) {
  return [agent, conversation_id](const DeletingSession& entry) {
    return entry.agent == agent && entry.conversation_id == conversation_id;
  };
}

}  // namespace

bool is_being_deleted(Agent agent, std::string_view conversation_id) {
  const auto& sessions = deleting_sessions();
  return std::any_of(sessions.begin(), sessions.end(), names(agent, conversation_id));
}

void mark_deleting(Agent agent, std::string conversation_id) {
  if (is_being_deleted(agent, conversation_id)) return;
  deleting_sessions().push_back({agent, std::move(conversation_id)});
}

void unmark_deleting(Agent agent, std::string_view conversation_id) {
  // The id must not be a view into the list itself, because erasing moves the entries. An unlisted
  // conversation changes nothing.
  std::erase_if(deleting_sessions(), names(agent, conversation_id));
}

std::string deleting_notification_text(std::string_view session_id) {
  return json_rpc_notification_text("session.deleting", {{"session_id", session_id}});
}

void announce_deletions(const ClientConnection& connection) {
  for (const DeletingSession& entry : deleting_sessions()) {
    connection.send(deleting_notification_text(format_session_id(entry.agent, entry.conversation_id)));
  }
}

}  // namespace tidewharf
