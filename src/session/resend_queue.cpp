/*
 * Builds, without applying them, the operations that turn `sent` back to false on queue entries.
 * Both overloads give a predicate to one template that walks the queue, and the caller has to
 * publish the result before entries are removed, since the paths name positions.
 */
#include "session/resend_queue.hpp"

#include <algorithm>
#include <string>

#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

namespace {

template <class Picks>
std::vector<PatchOperation> unsent_marks(const Session& session, Picks picks) {
  const nlohmann::json& queue = json_member(session.document, "queue");
  expect(queue.is_array(), "A session document holds its queue in an array.");
  std::vector<PatchOperation> operations;
  for (std::size_t index = 0; index < queue.size(); ++index) {
    if (is_true(queue[index], "sent") && picks(queue[index])) {
      // Replacing a flag moves no entry, so the indexes stay right while the list is applied in
      // order.
      operations.push_back(replace_op("/queue/" + std::to_string(index) + "/sent", false));
    }
  }
  return operations;
}

}  // namespace

std::vector<PatchOperation> mark_queue_unsent(const Session& session) {
  return unsent_marks(session, [](const nlohmann::json&) { return true; });
}

std::vector<PatchOperation> mark_queue_unsent(const Session& session, const std::vector<std::string>& entry_ids) {
  return unsent_marks(session, [&](const nlohmann::json& entry) {
    const nlohmann::json& id = json_member(entry, "id");
    return id.is_string() && std::find(entry_ids.begin(), entry_ids.end(), id.get_ref<const std::string&>()) != entry_ids.end();
  });
}

}  // namespace tidewharf
