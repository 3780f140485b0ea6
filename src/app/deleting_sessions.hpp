#pragma once
// DeletingSessions: the saved conversations whose deletion is in progress.
// While a conversation is listed here the other flows leave it alone: its
// session methods are refused, it cannot be subscribed to or idle-closed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_kind.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

struct DeletingSession {
  Agent agent;
  std::string conversation_id;
};

// The thread-local list, in the order the deletions began. Never hold a
// reference to it across a wait.
std::vector<DeletingSession>& deleting_sessions();

bool is_being_deleted(Agent agent, std::string_view conversation_id);

// A conversation is never listed twice; marking a listed one changes nothing.
void mark_deleting(Agent agent, std::string conversation_id);
void unmark_deleting(Agent agent, std::string_view conversation_id);

// The `session.deleting` notification for a session id text.
std::string deleting_notification_text(std::string_view session_id);

// Tells a connection that has just started of every deletion in progress,
// in the order they began, before anything else reaches it.
void announce_deletions(const ClientConnection& connection);

}  // namespace tidewharf
