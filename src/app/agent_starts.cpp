#include "app/agent_starts.hpp"

#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

const FairSlots& short_lived_agents() {
  thread_local const FairSlots slots(limit_items("deleting_agents"));
  return slots;
}

Task<FairSlots::Slot> session_agent_turn(ClientConnection connection) {
  co_return co_await connection.load().agent_starts.acquire(connection.load().owner);
}

}  // namespace

StartupOptions started_in_turn_of(const ClientConnection& connection, StartCounted counted) {
  StartupOptions options;
  options.start_turn = [connection] { return session_agent_turn(connection); };
  if (counted == StartCounted::AsWaiting) options.request = connection.begin_request();
  return options;
}

Task<ShortLivedAgentTurn> short_lived_agent_turn(ClientConnection connection) {
  ShortLivedAgentTurn turn;
  turn.browser = co_await connection.load().agent_starts.acquire(connection.load().owner);
  turn.server = co_await short_lived_agents().acquire(connection.load().owner);
  co_return turn;
}

}  // namespace tidewharf
