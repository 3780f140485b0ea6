#include "agent_config/handle_agent_reply.hpp"

#include "session/agent_failure.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {

Result<void> handle_agent_reply(Session& session, std::uint64_t operation_id, Result<nlohmann::json> outcome) {
  if (is_ended(session.agent_state)) return {};
  if (!outcome && outcome.error().kind() != ErrorKind::Other) {
    const ErrorKind kind = outcome.error().kind();
    // The end of the process clears the operation itself.
    if (kind == ErrorKind::Interrupted || kind == ErrorKind::UnexpectedEof) return {};
    report_agent_failure(session, Error(outcome.error().display(), kind));
    return {};
  }
  auto found = session.pending_operations.find(operation_id);
  if (found == session.pending_operations.end()) return {};
  session.pending_operations.erase(found);
  return refresh_status_flags(session);
}

}  // namespace tidewharf
