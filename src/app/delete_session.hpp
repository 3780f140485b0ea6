#pragma once
// delete_session: a browser asks for a saved conversation to be deleted. The
// request is never answered; every connected browser hears that the deletion
// began (`session.deleting`) and how it ended (`session.deleted` or
// `session.delete_failed`).

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_kind.hpp"
#include "runtime/asio.hpp"
#include "runtime/shared_future.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

// Checks the id, marks the conversation as being deleted, tells everyone and
// starts the deletion task, which counts as a request waiting on the
// connection; past the connection's bound the deletion is refused with
// `session.delete_failed`. Never waits. `session_id` is the text as the
// browser sent it (empty when it sent none).
void delete_session(const ClientConnection& connection, std::string_view session_id);

// Waits for a close already under way (`closing`), closes the session if it
// is open, deletes the saved conversation (an agent that deletes it waits
// for the turn of `requester`, see agent_starts) and announces the outcome.
Task<void> delete_session_task(std::string session_id, Agent agent, std::string conversation_id,
                               std::optional<SharedFuture<Done>> closing, ClientConnection requester);

}  // namespace tidewharf
