#include "agent_config/handle_agent_reply.hpp"

#include <string>
#include <utility>

#include "agent_config/config_dialect.hpp"
#include "runtime/log.hpp"
#include "session/agent_failure.hpp"

namespace tidewharf {

Result<void> handle_agent_reply(Session& session, std::uint64_t operation_id, Result<nlohmann::json> outcome) {
  if (is_ended(session.agent_state)) return {};
  if (!outcome && outcome.error().kind() != ErrorKind::Other) {
    const ErrorKind kind = outcome.error().kind();
    if (kind == ErrorKind::Interrupted || kind == ErrorKind::UnexpectedEof) {
      // The end of the process clears the operation itself. The line shows
      // a failure of another cause that was given one of these kinds.
      log::info(log::Target::Session, "Left an agent reply to the end of the agent process.",
                {{"agent", std::string(agent_name(session.agent))},
                 {"operation_id", std::to_string(operation_id)},
                 {"kind", std::string(error_kind_name(kind))},
                 {"error", outcome.error().display()}});
      return {};
    }
    report_agent_failure(session, Error(outcome.error().display(), kind));
    return {};
  }
  auto operation = take_pending_operation(session.pending_operations, operation_id);
  if (!operation) {
    // A reply nobody waits for (answered already, or taken by a resume)
    // tells nothing about the conversation; ending the session over it
    // would lose the user's work.
    log::debug(log::Target::Session, "Dropped an agent reply without its operation.",
               {{"agent", std::string(agent_name(session.agent))}, {"operation_id", std::to_string(operation_id)}});
    return {};
  }
  return config_dialect(session.agent).reply(session, operation_id, std::move(*operation), std::move(outcome));
}

}  // namespace tidewharf
