#pragma once
// The agents that browsers' requests start, bounded: a browser has at most
// "agent_starts_per_connection" agents starting at once (ConnectionLoad),
// and the short-lived agents that delete a conversation, of all browsers
// together, at most "deleting_agents" running at once, the browsers that
// wait taking turns. A burst of requests for unknown conversations would
// otherwise start one agent program per request, until the descriptors ran
// out. Among one browser's starts, those a person has just asked for go
// ahead of the tabs a reloaded page reopens.

#include "runtime/asio.hpp"
#include "runtime/fair_slots.hpp"
#include "session/client_connection.hpp"
#include "session_life/run_session.hpp"

namespace tidewharf {

// What asked for a session's start, which decides how it counts on its
// browser's connection and where it takes its turn.
enum class StartAsked {
  // A new session: its request waits for the start itself.
  NewSession,
  // A relaunch: answered at once, the start counted as a request waiting.
  Relaunch,
  // A subscription to a session that is not open (a tab reopened):
  // answered at once, the start counted as a request waiting, in the line
  // that the starts a person has just asked for go ahead of.
  Reopening,
};

// Start-up options under which a session's agent is launched in the turn of
// the browser that asked for it, with its place among the agents taken now
// (or the refusal, when every place is held); the turn, the place and the
// request counted as waiting are held until the start-up has ended.
StartupOptions started_in_turn_of(const ClientConnection& connection, StartAsked asked);

// The browser's slot and the server's, held while a short-lived agent runs.
struct ShortLivedAgentTurn {
  FairSlots::Slot browser;
  FairSlots::Slot server;
};

// Waits for the browser's turn, then the server's, to run a short-lived
// agent. Cancellable.
Task<ShortLivedAgentTurn> short_lived_agent_turn(ClientConnection connection);

}  // namespace tidewharf
