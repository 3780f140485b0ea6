#pragma once
// The agents that browsers' requests start, bounded: a browser has at most
// "agent_starts_per_connection" agents starting at once (ConnectionLoad),
// and the short-lived agents that delete a conversation, of all browsers
// together, at most "deleting_agents" running at once, the browsers that
// wait taking turns. A burst of requests for unknown conversations would
// otherwise start one agent program per request, until the descriptors ran
// out.

#include "runtime/asio.hpp"
#include "runtime/fair_slots.hpp"
#include "session/client_connection.hpp"
#include "session_life/run_session.hpp"

namespace tidewharf {

// Whether a session's start-up counts as a request waiting on its browser's
// connection: a subscription or relaunch is answered at once, but its agent
// may wait long for its turn; a new session's request waits itself.
enum class StartCounted { ByItsRequest, AsWaiting };

// Start-up options under which a session's agent is launched in the turn of
// the browser that asked for it; the turn (and, AsWaiting, the request
// counted as waiting) is held until the start-up has ended.
StartupOptions started_in_turn_of(const ClientConnection& connection, StartCounted counted);

// The browser's slot and the server's, held while a short-lived agent runs.
struct ShortLivedAgentTurn {
  FairSlots::Slot browser;
  FairSlots::Slot server;
};

// Waits for the browser's turn, then the server's, to run a short-lived
// agent. Cancellable.
Task<ShortLivedAgentTurn> short_lived_agent_turn(ClientConnection connection);

}  // namespace tidewharf
