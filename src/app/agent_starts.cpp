/*
 * Makes agent starts wait for a slot on their browser's connection, in the line that fits what
 * asked for them, and makes short-lived agents wait for a server slot too.
 */
#include "app/agent_starts.hpp"

#include "agent/agent_place.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

const FairSlots& short_lived_agents() {
  thread_local const FairSlots slots(limit_items("deleting_agents"));
  return slots;
}

// A start a person has just asked for.
Task<FairSlots::Slot> asked_turn(ClientConnection connection) {
  co_return co_await connection.load().agent_starts.acquire(connection.load().owner, FairSlots::Joins::Ahead);
}

Task<FairSlots::Slot> reopening_turn(ClientConnection connection) {
  co_return co_await connection.load().agent_starts.acquire(connection.load().reopenings);
}

}  // namespace

StartupOptions started_in_turn_of(const ClientConnection& connection, StartAsked asked) {
  StartupOptions options;
  if (asked == StartAsked::Reopening) {
    // The lambda holds its own copy of the connection, because the turn is taken later than this
    // call.
    options.start_turn = [connection] { return reopening_turn(connection); };
  } else {
    options.start_turn = [connection] { return asked_turn(connection); };
  }
  options.agent_place = take_agent_place();
  if (asked != StartAsked::NewSession) options.request = connection.begin_request();
  return options;
}

Task<ShortLivedAgentTurn> short_lived_agent_turn(ClientConnection connection) {
  ShortLivedAgentTurn turn;
  // The browser's slot comes first, so a browser at its own limit waits without holding a server
  // slot that others could use.
  turn.browser = co_await asked_turn(connection);
  turn.server = co_await short_lived_agents().acquire(connection.load().owner);
  co_return turn;
}

}  // namespace tidewharf
