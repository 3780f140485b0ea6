#include "agent_config/handle_acp_reply.hpp"

#include "session/status_flags.hpp"

namespace tidewharf {

// What each kind's reply does comes with its own change; until then a reply
// only ends its operation. A reply whose operation is unknown is dropped.
Result<void> handle_acp_reply(Session& session, std::uint64_t operation_id, Result<nlohmann::json> outcome) {
  (void)outcome;
  auto found = session.pending_operations.find(operation_id);
  if (found == session.pending_operations.end()) return {};
  session.pending_operations.erase(found);
  return refresh_status_flags(session);
}

}  // namespace tidewharf
