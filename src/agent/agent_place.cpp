/*
 * Hands out agent places from a counter and turns a full counter into an error that names the
 * limit.
 */
#include "agent/agent_place.hpp"

#include <string>

#include "runtime/limits.hpp"

namespace tidewharf {

Result<AgentPlace> take_agent_place() {
  // The counter lives as long as its thread and needs no lock; the bound covers the starts made on
  // that thread.
  thread_local CountedPlaces running;
  auto place = running.take(limit_items("agents"));
  if (!place) {
    return Error("Too many agents are running: at most " + std::to_string(limit_items("agents")) +
                 " may run at once.");
  }
  return std::move(*place);
}

}  // namespace tidewharf
