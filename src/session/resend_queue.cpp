#include "session/resend_queue.hpp"

#include <string>

#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

std::vector<PatchOperation> mark_queue_unsent(const Session& session) {
  const nlohmann::json& queue = json_member(session.document, "queue");
  expect(queue.is_array(), "A session document holds its queue in an array.");
  std::vector<PatchOperation> operations;
  for (std::size_t index = 0; index < queue.size(); ++index) {
    if (is_true(queue[index], "sent")) operations.push_back(replace_op("/queue/" + std::to_string(index) + "/sent", false));
  }
  return operations;
}

}  // namespace tidewharf
