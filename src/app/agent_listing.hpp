#pragma once
// The New-session page's listings: which agents this machine can start, and
// their saved conversations together with the sessions open right now.

#include <nlohmann/json.hpp>

#include "agent/session_summary.hpp"
#include "app/request_id.hpp"
#include "runtime/asio.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

// Replies once with the names of the agents found, in kind order.
Task<void> get_agents(RequestId id, ClientConnection connection);

// Replies once with {"errors": [...], "sessions": [...]}: each found agent's
// conversations in its own order (a failed listing becomes one error text),
// then the open sessions merged in. Never an error reply.
Task<void> get_sessions(RequestId id, ClientConnection connection);

// The five summary members; an absent title or time is null.
nlohmann::json serialize_session_summary(const SessionSummary& summary);

// Merges the open sessions of the session table into `listing`: a saved entry
// of the same session is replaced in place (keeping its `updated_at`, and its
// title and directory while the live session does not know them yet),
// others are appended.
void list_open_sessions(nlohmann::json& listing);

}  // namespace tidewharf
