/*
 * Publishes `unread` as false only when it is exactly true, so repeated calls send no further
 * patch; a patch that fails is reported as invalid data.
 */
#include "session_life/mark_read.hpp"

#include "json_patch/patch_operation.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"

namespace tidewharf {

void mark_read(Session& session) {
  if (json_member(session.document, "unread") != nlohmann::json(true)) return;
  if (auto published = publish_patch(session, {replace_op("/unread", false)}); !published) {
    report_agent_failure(session, Error(published.error().message(), ErrorKind::InvalidData));
  }
}

}  // namespace tidewharf
